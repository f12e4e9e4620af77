#pragma once
// The fraction of the total expectation (signal and background) in one
// interval, at the weight w = muB / mu of the background:
//   (FB_hi - FB_lo) w + (1 - w) (FC_hi - FC_lo),
// rounded as written: each difference, each product and the sum once (the
// solver is built without fused multiply-add), so that the kernels of every
// vector width, the envelope and the covering limit give the same bits. v is
// 1 - w, rounded once by the caller.

namespace gaplimit::solver {

// From the interval's background fraction db and signal fraction dc, into
// out. T is double or a vector of doubles; vectors go by reference only (by
// value they would change the calling convention between vector targets).
template <class T>
__attribute__((always_inline)) inline void weighted_length(const T& db, const T& dc, const T& w,
                                                           const T& v, T& out) {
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

}  // namespace gaplimit::solver
