// Curves: tables linear in E between their points, and functions over a
// range, with their checks.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "gaplimit/spectrum.h"
#include "gaplimit/spectrum/curve_impl.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit {

using textio::number_text;

// `lines` is either empty or holds an entry for each point, so index i serves both forms. Arrays
// count from 1: i = 0 reads "point 1".
std::string Curve::Impl::point(std::size_t i) const {
  if (!lines.empty()) return source + ", line " + std::to_string(lines[i]);
  return source + ", point " + std::to_string(i + 1);
}

// Does not check e against the range: callers do that first, as operator() does. Beyond its ends a
// table would quietly extend its first or last segment.
double Curve::Impl::value(double e) const {
  if (f) {
    const double v = f(e);
    // A function can be judged only where it is evaluated, so the test is made on each call; a
    // table's points were checked once, when it was built.
    if (!std::isfinite(v) || v < 0) {
      throw SpectrumError(source + ": the value at E = " + number_text(e) + " is " +
                          number_text(v) + (std::isfinite(v) ? ", negative" : ", not finite") +
                          "; a spectrum or efficiency must be finite and not negative");
    }
    return v;
  }
  // The segment [x[i], x[i+1]] holding e; at a point, its own value.
  const auto it = std::upper_bound(x.begin(), x.end(), e);
  std::size_t i = static_cast<std::size_t>(it - x.begin());
  // upper_bound gave the first point above e, so the segment starts one before it. With x = {1, 2,
  // 4}, e = 3 gives 2 and so i = 1; e = 4 gives 3, which the min holds at 1 so that x[i + 1] still
  // exists. Needs at least 2 points, which checked_table ensures.
  i = i == 0 ? 0 : std::min(i - 1, x.size() - 2);
  if (e == x[i]) return y[i];
  // The divisor cannot be zero, since the energies strictly ascend. Between (2, 10) and (4, 20), e
  // = 3 gives t = 0.5 and the value 15; at the last point t = 1 and the result is exactly its y.
  const double t = (e - x[i]) / (x[i + 1] - x[i]);
  return (1 - t) * y[i] + t * y[i + 1];
}

namespace {

std::shared_ptr<Curve::Impl> checked_table(std::vector<double> x, std::vector<double> y,
                                           std::string source, std::vector<std::int64_t> lines) {
  auto impl = std::make_shared<Curve::Impl>();
  // Stored ahead of the checks because their messages use the source, and point() reads both.
  impl->source = std::move(source);
  impl->lines = std::move(lines);
  // Must come before the loop, which reads y at the indices of x.
  if (x.size() != y.size()) {
    throw SpectrumError(impl->source + ": " + std::to_string(x.size()) + " energies but " +
                        std::to_string(y.size()) + " values");
  }
  if (x.size() < 2) {
    throw SpectrumError(impl->source + ": a table needs at least 2 points, it has " +
                        std::to_string(x.size()));
  }
  impl->x = std::move(x);
  impl->y = std::move(y);
  for (std::size_t i = 0; i < impl->x.size(); ++i) {
    const double e = impl->x[i];
    const double v = impl->y[i];
    if (!std::isfinite(e)) {
      throw SpectrumError(impl->point(i) + ": the energy " + number_text(e) + " is not finite");
    }
    // Equal energies are refused too: 1, 2, 2 fails at its third point. value() relies on this
    // both for its search and for its division.
    if (i > 0 && !(e > impl->x[i - 1])) {
      throw SpectrumError(impl->point(i) + ": the energy " + number_text(e) +
                          " is not above the one before, " + number_text(impl->x[i - 1]) +
                          "; the energies must ascend");
    }
    if (!std::isfinite(v)) {
      throw SpectrumError(impl->point(i) + ": the value " + number_text(v) +
                          " at E = " + number_text(e) + " is not finite");
    }
    if (v < 0) {
      throw SpectrumError(impl->point(i) + ": the value " + number_text(v) +
                          " at E = " + number_text(e) + " is negative");
    }
  }
  // Ascending order makes the first and last points the smallest and largest energies.
  impl->lo = impl->x.front();
  impl->hi = impl->x.back();
  return impl;
}

}  // namespace

// Copies both spans, so the caller's arrays may go away afterwards. The empty line list makes
// refusals count points instead of file lines.
Curve Curve::table(std::span<const double> energies, std::span<const double> values,
                   std::string source) {
  return Curve(checked_table({energies.begin(), energies.end()}, {values.begin(), values.end()},
                             std::move(source), {}));
}

// Column 1 is the energy and column 2 the value. Further columns go unused, yet their fields must
// still read as numbers.
Curve Curve::file(const std::filesystem::path& path) {
  spectrum::NumberTableLayout layout;
  layout.max_rows = spectrum::kMaxTablePoints;
  layout.rows_what = "points (the most a table holds)";
  const spectrum::NumberTable table = spectrum::read_number_table(path, layout);
  if (table.rows.empty()) {
    throw SpectrumError(table.source + ": no points (a table needs at least 2)");
  }
  spectrum::NumberColumn e = spectrum::column_of(table, 1);
  spectrum::NumberColumn v = spectrum::column_of(table, 2);
  // Both columns list the same rows in the same order, so the lines of one serve for both.
  return Curve(
      checked_table(std::move(e.values), std::move(v.values), table.source, std::move(e.lines)));
}

// f is not called here, so a bad value shows up only when the curve is evaluated there. x and y
// stay empty.
Curve Curve::function(Function f, double lo, double hi, std::string source) {
  if (!f) throw SpectrumError(source + ": no function given");
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
    throw SpectrumError(source + ": the range [" + number_text(lo) + ", " + number_text(hi) +
                        "] must be finite with its lower end below its upper end");
  }
  auto impl = std::make_shared<Impl>();
  impl->source = std::move(source);
  impl->f = std::move(f);
  impl->lo = lo;
  impl->hi = hi;
  return Curve(std::move(impl));
}

// A stored function is the only mark of the kind: checked_table leaves f empty, and function()
// refuses an empty one.
bool Curve::tabulated() const {
  return !impl_->f;
}
double Curve::lo() const {
  return impl_->lo;
}
double Curve::hi() const {
  return impl_->hi;
}
// A view into the curve's own storage, not a copy; empty for a function, so a loop over it adds no
// points.
std::span<const double> Curve::energies() const {
  return impl_->x;
}
std::span<const double> Curve::values() const {
  return impl_->y;
}
const std::string& Curve::source() const {
  return impl_->source;
}

double Curve::operator()(double e) const {
  // Written as a negated "inside" test so that a NaN, which fails both comparisons, is refused as
  // well.
  if (!(e >= impl_->lo && e <= impl_->hi)) {
    throw SpectrumError(impl_->source + ": E = " + number_text(e) + " lies outside [" +
                        number_text(impl_->lo) + ", " + number_text(impl_->hi) + "]");
  }
  return impl_->value(e);
}

}  // namespace gaplimit
