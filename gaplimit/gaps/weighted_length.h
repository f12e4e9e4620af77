#pragma once
// The fraction of the total expectation (signal and background) in one
// interval, at the weight w = muB / mu of the background:
//   (FB_hi - FB_lo) w + (1 - w) (FC_hi - FC_lo),
// rounded as written: each difference, each product and the sum once (the
// gaps and solver layers are built without fused multiply-add), so that the
// kernels of every vector width, the envelope and the covering limit give the
// same bits. v is 1 - w, rounded once by the caller.
#include <cstddef>

#include "gaplimit/gaps/vector_lanes.h"

namespace gaplimit::gaps {

// From the interval's background fraction db and signal fraction dc, into
// out. T is double or a vector of doubles; vectors go by reference only (by
// value they would change the calling convention between vector targets).
template <class T>
GAPLIMIT_KERNEL void weighted_length(const T& db, const T& dc, const T& w, const T& v, T& out) {
  out = db * w + v * dc;
}

inline double weighted_length(double db, double dc, double w, double v) {
  double out;
  weighted_length<double>(db, dc, w, v, out);
  return out;
}

// From the ends of the interval.
inline double weighted_length(double b_hi, double b_lo, double c_hi, double c_lo, double w,
                              double v) {
  return weighted_length(b_hi - b_lo, c_hi - c_lo, w, v);
}

// The lines of the form at one w over the positions fc (signal) and fb
// (background), as the pruned kernels read them: the line from lower end lo
// to upper end hi alone, or those to the upper ends hi .. hi + width - 1 of
// one vector V at once.
template <class V>
struct WeightedLines {
  const double* fc;
  const double* fb;
  double w, v;
  V wv, vv;
  WeightedLines(const double* c, const double* b, double weight)
      : fc(c), fb(b), w(weight), v(1 - weight), wv(V{} * 0.0 + w), vv(V{} * 0.0 + v) {}
  GAPLIMIT_KERNEL void spread(V& out, std::size_t lo, std::size_t hi) const {
    V bh, ch;
    lanes::load(bh, fb + hi);
    lanes::load(ch, fc + hi);
    weighted_length<V>(bh - (V{} * 0.0 + fb[lo]), ch - (V{} * 0.0 + fc[lo]), wv, vv, out);
  }
  GAPLIMIT_KERNEL double one(std::size_t lo, std::size_t hi) const {
    return weighted_length(fb[hi], fb[lo], fc[hi], fc[lo], w, v);
  }
};

}  // namespace gaplimit::gaps
