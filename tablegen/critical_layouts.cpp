/*
 * Turns a CriticalLayout into the fixed-width text of three table files. Each writer first checks
 * that there is one value per record, column and level, then streams fields whose widths and line
 * breaks match the reader's formats. The two column-block layouts share their record loop, while
 * the single-column one puts mu and its values into one read. Critical values pass through the
 * upward rounding on their way out; levels, fmins and mus are written as given.
 */
#include "tablegen/critical_layouts.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "tablegen/fixed_writer.h"

namespace gaplimit::tablegen {
namespace {

// One read of values in fields F9.5, ten to a line; the read ends its line.
void put_values(std::ostream& out, const std::vector<double>& values,
                const std::string& note = {}) {
  // Twelve values break after n = 9 and n = 11; exactly ten meet both conditions at n = 9 and
  // still give one break. An empty list writes nothing, not even the note.
  for (std::size_t n = 0; n < values.size(); ++n) {
    out << fixed_field(values[n], 9, 5);
    if (n + 1 == values.size() || n % 10 == 9) {
      if (n < 10) out << note;
      out << '\n';
    }
  }
}

// Level k varies within the block and the column j is fixed, which is the order of one read.
std::vector<double> column(const CriticalLayout& t, std::size_t r, std::size_t j) {
  std::vector<double> c(t.levels.size());
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = rounded_up(t.at(r, k, j), 5);
  return c;
}

void check_shape(const CriticalLayout& t) {
  if (t.values.size() != t.mus.size() * t.fmins.size() * t.levels.size()) {
    throw std::logic_error("critical value layout: values do not match mu x levels x columns");
  }
}

// Mu records in the column-block layout of CMaxf.txt and CMaxfLow.txt.
void put_records(std::ostream& out, const CriticalLayout& t, const std::string& first_note) {
  for (std::size_t r = 0; r < t.mus.size(); ++r) {
    out << fixed_field(t.mus[r], 9, 3) << (r == 0 ? first_note : std::string()) << '\n';
    for (std::size_t j = 0; j < t.fmins.size(); ++j) put_values(out, column(t, r, j));
  }
}

}  // namespace

void write_cmaxf(const CriticalLayout& t, std::ostream& out) {
  check_shape(t);
  out << int_field(static_cast<std::int64_t>(t.levels.size()), 4)
      << int_field(static_cast<std::int64_t>(t.fmins.size()), 4) << generated_note() << '\n';
  std::vector<double> line2 = t.levels;
  line2.insert(line2.end(), t.fmins.begin(), t.fmins.end());
  // Levels and fmins run on as one sequence: 40 levels and 7 fmins fill the 47 fields of a single
  // line.
  for (std::size_t n = 0; n < line2.size(); ++n) {
    out << fixed_field(line2[n], 6, 3);
    if (n + 1 == line2.size() || n % 47 == 46) out << '\n';
  }
  put_records(out, t, {});
  if (t.asym_a.empty()) return;
  if (t.asym_a.size() != t.levels.size() * t.fmins.size() || t.asym_b.size() != t.asym_a.size()) {
    throw std::logic_error("critical value layout: asymptotic pairs do not match levels x columns");
  }
  if (t.asym_a[0] == 0.0) {
    throw std::logic_error("critical value layout: a(1, 1) = 0 would read as no asymptotic record");
  }
  out << fixed_field(0.0, 9, 3) << '\n';
  // The pairs interleave as a[0], b[0], a[1], b[1], so a line of ten fields holds five of them.
  std::vector<double> pairs;
  for (std::size_t n = 0; n < t.asym_a.size(); ++n) {
    pairs.push_back(t.asym_a[n]);
    pairs.push_back(t.asym_b[n]);
  }
  put_values(out, pairs);
}

void write_cmaxf_low(const CriticalLayout& t, std::ostream& out) {
  check_shape(t);
  put_records(out, t, generated_note());
}

void write_cmaxflow_new(const CriticalLayout& t, std::ostream& out) {
  check_shape(t);
  if (t.fmins.size() != 1) throw std::logic_error("CMaxflowNew.txt has one column");
  put_values(out, t.levels, generated_note());
  for (std::size_t r = 0; r < t.mus.size(); ++r) {
    // mu leads the same read as its values: with 80 levels the 81 numbers take eight full lines
    // and a ninth with one.
    std::vector<double> record{t.mus[r]};
    for (std::size_t k = 0; k < t.levels.size(); ++k)
      record.push_back(rounded_up(t.at(r, k, 0), 5));
    put_values(out, record);
  }
}

double rounded_up(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // At 5 decimals 0.123451 scales to 12345.1, rises to 12346 and comes back as 0.12346.
  double up = rounded(std::ceil(value * scale) / scale, decimals);
  // value * scale may round down onto a whole number.
  while (up < value) up = rounded(up + 1.0 / scale, decimals);
  return up;
}

std::vector<double> cmaxf_levels() {
  std::vector<double> levels;
  // Rounding strips the error of the sum, so k = 1 gives 0.8 and k = 40 gives 0.995 as written
  // decimals.
  for (int k = 1; k <= 40; ++k) levels.push_back(rounded(0.795 + 0.005 * k, 3));
  return levels;
}

std::vector<double> cmaxflow_new_levels() {
  std::vector<double> levels;
  for (int k = 1; k <= 80; ++k) levels.push_back(rounded(0.7975 + 0.0025 * k, 4));
  return levels;
}

}  // namespace gaplimit::tablegen
