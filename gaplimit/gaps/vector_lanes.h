#pragma once
// The vector types of the kernels and their common steps. The kernels are
// written once over a vector type: two doubles (SSE2, the baseline of the
// target), four (AVX2) or eight (AVX-512F), the wider ones compiled in
// functions that carry their target attribute and chosen at run time where
// the processor has them (isa.h). These helpers are always inlined into
// those functions, so that they take the caller's target.
#include <cstddef>
#include <cstring>

#include "gaplimit/gaps/isa.h"

namespace gaplimit::gaps::lanes {

using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec8 = double __attribute__((vector_size(64)));

// Vectors pass by reference only: by value they would change the calling
// convention between the targets.
template <class V>
GAPLIMIT_KERNEL void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

// acc = d > acc ? d : acc is exactly the maximum instruction (which keeps
// acc when d is not a number), so any width and any order of the values
// give the same maximum.
template <class V>
GAPLIMIT_KERNEL void keep_larger(V& acc, const V& d) {
  acc = d > acc ? d : acc;
}

// Whether a lane of a comparison's mask is set, without a branch per lane.
template <class M>
GAPLIMIT_KERNEL bool any_lane(const M& mask) {
  long long bits = 0;
  for (std::size_t l = 0; l < sizeof(M) / sizeof(long long); ++l) bits |= mask[l];
  return bits != 0;
}

}  // namespace gaplimit::gaps::lanes
