#include "gaplimit/spectrum/number_table.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <system_error>

#include "gaplimit/spectrum.h"

namespace gaplimit::spectrum {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

[[noreturn]] void refuse(const std::string& source, std::int64_t line, std::size_t column,
                         const std::string& why, const std::string& text) {
  throw SpectrumError(source + ", line " + std::to_string(line) + ", column " +
                      std::to_string(column) + ": " + why + ": \"" + text + "\"");
}

double parse(const std::string& source, std::int64_t line, std::size_t column,
             const std::string& text) {
  if (text.empty()) refuse(source, line, column, "empty field", text);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars takes no plus sign
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) refuse(source, line, column, "out of range", text);
  if (ec != std::errc() || end != last || first == last) {
    refuse(source, line, column, "not a number", text);
  }
  return v;
}

// The fields of one line (comment removed), split at commas if it holds one,
// otherwise at blanks; each with its column (from 1).
void split(const std::string& text, std::vector<std::pair<std::size_t, std::string>>& fields) {
  fields.clear();
  const bool commas = text.find(',') != std::string::npos;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (commas) {
    for (;;) {
      std::size_t stop = text.find(',', i);
      if (stop == std::string::npos) stop = n;
      std::size_t a = i, b = stop;
      while (a < b && blank(text[a])) ++a;
      while (b > a && blank(text[b - 1])) --b;
      fields.emplace_back(a + 1, text.substr(a, b - a));
      if (stop == n) break;
      i = stop + 1;
    }
    return;
  }
  while (i < n) {
    while (i < n && blank(text[i])) ++i;
    if (i == n) break;
    std::size_t j = i;
    while (j < n && !blank(text[j])) ++j;
    fields.emplace_back(i + 1, text.substr(i, j - i));
    i = j;
  }
}

}  // namespace

NumberTable read_number_table(std::istream& in, const std::string& source) {
  NumberTable table{source, {}};
  std::string text;
  std::vector<std::pair<std::size_t, std::string>> fields;
  std::int64_t line = 0;
  while (std::getline(in, text)) {
    ++line;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    bool empty = true;
    for (char c : text) empty = empty && blank(c);
    if (empty) continue;
    split(text, fields);
    NumberRow row{line, {}};
    row.values.reserve(fields.size());
    for (const auto& [column, field] : fields) {
      row.values.push_back(parse(source, line, column, field));
    }
    table.rows.push_back(std::move(row));
  }
  if (in.bad()) {
    throw SpectrumError(source + ", line " + std::to_string(line + 1) +
                        ": error while reading the file");
  }
  return table;
}

NumberTable read_number_table(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SpectrumError(path.string() + ": cannot open the file for reading");
  return read_number_table(in, path.string());
}

NumberColumn column_of(const NumberTable& table, int column) {
  if (column < 1) {
    throw SpectrumError(table.source + ": column " + std::to_string(column) +
                        " does not exist; columns count from 1");
  }
  NumberColumn out;
  out.values.reserve(table.rows.size());
  out.lines.reserve(table.rows.size());
  const auto k = static_cast<std::size_t>(column);
  for (const NumberRow& row : table.rows) {
    if (row.values.size() < k) {
      throw SpectrumError(table.source + ", line " + std::to_string(row.line) + ": has " +
                          std::to_string(row.values.size()) + " column" +
                          (row.values.size() == 1 ? "" : "s") + ", column " +
                          std::to_string(column) + " is wanted");
    }
    out.values.push_back(row.values[k - 1]);
    out.lines.push_back(row.line);
  }
  return out;
}

std::string number_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace gaplimit::spectrum
