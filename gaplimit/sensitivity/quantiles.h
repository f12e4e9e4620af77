#pragma once
// Sample quantiles of a set of limits.
//
// Definition (Hyndman and Fan's type 7, numpy's default "linear"): for the
// sorted values x[0] <= ... <= x[n-1] and a probability p, h = (n - 1) p,
// j = floor(h), g = h - j, and the quantile is x[j] + g (x[j+1] - x[j]),
// evaluated as x[j+1] - (1 - g)(x[j+1] - x[j]) when g >= 1/2 (as numpy does);
// x[n-1] when j = n - 1. It depends only on the multiset of values, so limits
// computed in shards and merged in any order give the same bits.
#include <span>
#include <vector>

namespace gaplimit::sensitivity {

// The quantile at each probability (each in [0, 1]) of values sorted ascending.
std::vector<double> sorted_quantiles(std::span<const double> sorted, std::span<const double> p);

}  // namespace gaplimit::sensitivity
