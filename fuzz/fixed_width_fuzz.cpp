// The fixed-width field reader on any bytes, with the layouts of the table
// files. The first three bytes choose the layout, the count per read and the
// kind of read; the rest is the file. Properties:
// - a read returns values or refuses with a message naming file, line and
//   columns;
// - every field it accepts has the grammar of its kind, and its value is the
//   C library's correctly rounded reading of the same decimal (strtoll,
//   strtod, strtof): an independent oracle;
// - CR LF line ends and a missing final newline read the same as LF.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace {

using gaplimit::fuzz::with_crlf;

using gaplimit::fuzz::expect;
using gaplimit::textio::Field;
using gaplimit::textio::FixedWidthReader;
using gaplimit::textio::InputError;
using gaplimit::textio::Layout;
using gaplimit::textio::Value;

// The layouts of the seven table files, and a few odd ones.
constexpr const char* kLayouts[] = {
    "2I4",    "47F6.3",    "F9.3",   "10F9.5",   "2F9.5,3I5,I9", "10F9.6",  "70F8.4",
    "22F8.5", "F9.5,51I3", "22F9.5", "F9.5,6I4", "I1",           "F3.7,I2", "3F20.0",
};

bool digit(char c) {
  return c >= '0' && c <= '9';
}

std::string compact(std::string_view field) {
  std::string out;
  for (const char c : field) {
    if (c != ' ') out += c;
  }
  return out;
}

bool integer_grammar(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return false;
  }
  return true;
}

// [+-](digits[.digits] | .digits)[(E|D)[+-]digits], split into the mantissa
// digits, the count of digits after a point (nullopt without a point) and the
// exponent text.
struct RealText {
  bool negative = false;
  std::string digits;
  std::optional<std::size_t> fraction;
  std::string exponent;  // with its sign, "" when absent
};

std::optional<RealText> real_grammar(std::string_view t) {
  RealText r;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) r.negative = t[i++] == '-';
  for (; i < t.size() && (digit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      if (r.fraction) return std::nullopt;
      r.fraction = 0;
    } else {
      r.digits += t[i];
      if (r.fraction) ++*r.fraction;
    }
  }
  if (r.digits.empty()) return std::nullopt;
  if (i == t.size()) return r;
  if (t[i] != 'E' && t[i] != 'e' && t[i] != 'D' && t[i] != 'd') return std::nullopt;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) r.exponent += t[i++];
  const std::size_t first = i;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return std::nullopt;
    r.exponent += t[i];
  }
  if (i == first) return std::nullopt;
  return r;
}

// The decimal that the field stands for, as "digits e scale", or nullopt when
// the exponent is too long to matter here.
std::optional<std::string> decimal(const RealText& r, int implied) {
  long long exponent = 0;
  if (!r.exponent.empty()) {
    const std::size_t start = (r.exponent[0] == '+' || r.exponent[0] == '-') ? 1 : 0;
    if (r.exponent.size() - start > 9) return std::nullopt;
    exponent = std::stoll(r.exponent);
  }
  const long long scale =
      exponent -
      static_cast<long long>(r.fraction ? *r.fraction : static_cast<std::size_t>(implied));
  return (r.negative ? "-" : "") + r.digits + "e" + std::to_string(scale);
}

void check_value(const Field& field, std::string_view raw, const Value& v) {
  const std::string t = compact(raw);
  const std::string where = "field \"" + std::string(raw) + "\"";
  if (field.kind == Field::Kind::integer) {
    if (t.empty()) {
      expect(v.integer == 0, where + ": a blank integer field is not 0");
      return;
    }
    expect(integer_grammar(t), where + ": accepted as an integer");
    errno = 0;
    const long long expected = std::strtoll(t.c_str(), nullptr, 10);
    expect(errno == 0, where + ": accepted beyond 64 bits");
    expect(v.integer == expected, where + ": integer value differs from strtoll");
    return;
  }
  if (t.empty()) {
    expect(v.real == 0.0 && v.single == 0.0f, where + ": a blank real field is not 0");
    return;
  }
  const std::optional<RealText> r = real_grammar(t);
  expect(r.has_value(), where + ": accepted as a real");
  const std::optional<std::string> text = decimal(*r, field.decimals);
  if (!text) return;
  errno = 0;
  const double d = std::strtod(text->c_str(), nullptr);
  const bool d_range = errno == ERANGE;
  errno = 0;
  const float f = std::strtof(text->c_str(), nullptr);
  const bool f_range = errno == ERANGE;
  expect(!(d_range && std::isinf(d)), where + ": accepted beyond double precision");
  if (!d_range && (d == 0.0 || std::isnormal(d))) {
    expect(std::bit_cast<std::uint64_t>(v.real) == std::bit_cast<std::uint64_t>(d),
           where + ": value differs from strtod(\"" + *text + "\")");
  }
  if (!f_range && (f == 0.0f || std::isnormal(f))) {
    expect(std::bit_cast<std::uint32_t>(v.single) == std::bit_cast<std::uint32_t>(f),
           where + ": single value differs from strtof(\"" + *text + "\")");
  }
}

struct Transcript {
  std::vector<std::uint64_t> values;
  std::string error;
  bool operator==(const Transcript&) const = default;
};

void keep(Transcript& t, const Value& v) {
  t.values.push_back(static_cast<std::uint64_t>(v.integer));
  t.values.push_back(std::bit_cast<std::uint64_t>(v.real));
  t.values.push_back(std::bit_cast<std::uint32_t>(v.single));
}

Transcript transcript(std::string_view text, const Layout& layout, std::size_t count, int mode,
                      bool oracle) {
  Transcript t;
  FixedWidthReader in = FixedWidthReader::from_string("t.txt", std::string(text));
  const std::vector<Field>& fields = layout.fields();
  bool all_real = true;
  bool all_integer = true;
  for (const Field& f : fields) {
    all_real = all_real && f.kind == Field::Kind::real;
    all_integer = all_integer && f.kind == Field::Kind::integer;
  }
  try {
    for (int n = 0; n < 2000 && !in.at_end(); ++n) {
      if (mode == 2 && all_real) {
        for (const float v : in.read_singles(layout, count)) {
          t.values.push_back(std::bit_cast<std::uint32_t>(v));
        }
        continue;
      }
      if (mode == 2 && all_integer) {
        for (const std::int64_t v : in.read_integers(layout, count)) {
          t.values.push_back(static_cast<std::uint64_t>(v));
        }
        continue;
      }
      const std::vector<Value> values =
          mode == 1 ? in.read_partial(layout, count, "probe") : in.read(layout, count, "probe");
      expect(mode == 1 ? values.size() <= count : values.size() == count, "wrong value count");
      for (std::size_t i = 0; i < values.size(); ++i) {
        keep(t, values[i]);
        if (!oracle) continue;
        const InputError located = in.refuse(i, "probe");
        expect(located.line() >= 1 && located.first_column() >= 1, "value without a place");
        check_value(fields[i % fields.size()], located.text(), values[i]);
      }
      if (values.size() < count) break;
    }
  } catch (const InputError& e) {
    const std::string_view message = e.what();
    expect(message.starts_with("t.txt, line ") && e.line() >= 1,
           "refusal without file and line: " + std::string(message));
    t.error = message;
  }
  return t;
}

// Ends with the line end of a line that holds something: without that line
// end the file has the same lines (an empty last line would go).
bool ends_a_line(std::string_view text) {
  return text.size() >= 2 && text.ends_with('\n') && text[text.size() - 2] != '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Layout layout(kLayouts[data[0] % std::size(kLayouts)]);
  const std::size_t count = 1 + data[1] % 128u;
  const int mode = data[2] % 3;
  const std::string_view text = gaplimit::fuzz::as_text(data + 3, size - 3);
  const Transcript lf = transcript(text, layout, count, mode, true);
  if (text.find('\r') == std::string_view::npos) {
    expect(transcript(with_crlf(text), layout, count, mode, false) == lf,
           "CR LF line ends read differently");
    if (ends_a_line(text)) {
      expect(transcript(text.substr(0, text.size() - 1), layout, count, mode, false) == lf,
             "a missing final newline reads differently");
    }
  }
  return 0;
}
