#pragma once
// What a Curve holds (the spectrum library's own use).
#include <cstdint>
#include <string>
#include <vector>

#include "gaplimit/spectrum.h"

namespace gaplimit {

struct Curve::Impl {
  std::string source;
  // A table: the points, and the file lines they came from (empty for
  // arrays).
  std::vector<double> x, y;
  std::vector<std::int64_t> lines;
  // A function, over [lo, hi] (a table's lo and hi are its end points).
  Function f;
  double lo = 0;
  double hi = 0;

  // "file, line L" or "table, point i" for the point of index i.
  std::string point(std::size_t i) const;
  // The value at e in [lo, hi], a function's value checked.
  double value(double e) const;
};

}  // namespace gaplimit
