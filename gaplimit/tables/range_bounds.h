#pragma once
// Bounds of the table functions over whole ranges of their arguments, for a
// proof that every total of a range is excluded: a lower bound of the
// confidence value of one interval (ConfLevNew up to mu = 54.5, Cinf above)
// and an upper bound of the critical value, each holding for every argument
// in the range as the plain evaluation computes it (its rounding included).
//
// How they hold: every quantity the evaluation computes is enclosed in an
// interval whose ends are rounded outward at each operation (Enclosure), in
// the evaluation's own order of operations, so the value computed at any
// point of the range lies inside the enclosure of the result; a branch the
// evaluation may take anywhere in the range contributes its bound, and the
// bound is the least of them. Table cells are followed where the evaluation's
// index formulas put them, with the index of each cell taken from the
// enclosure of its formula. Two inputs are not computed by a formula given
// here: the logarithm (the C library's, within 1 ulp: enclosed with 2) and
// GAMDIS, whose value at a point lies within kGamdisError of the Poisson
// tail it approximates (numerics/incomplete_gamma.h: 6.6e-6 measured, tested
// to 1e-5 up to a shape of 150 and 1e-4 beyond); the tail rises with mu, so
// over a range GAMDIS lies between its values at the ends widened by twice
// that error.
//
// The bounds are tight as the range narrows (up to that widening of GAMDIS),
// so a range whose bound does not decide can be split until it does.
#include <cstdint>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/confidence_levels.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::tables {

// A closed interval [lo, hi] of reals.
struct Enclosure {
  double lo = 0;
  double hi = 0;
};

// GAMDIS(x, a) lies within this of the Poisson tail it stands for.
double gamdis_error(double a);

// A value not above ConfLevNew(m, x, mu) (over levels) with x = fm * mu as fup
// computes it, for every fm in f and every mu in mu (mu.hi <= 54.5,
// 0 < mu.lo <= mu.hi, 0 <= f.lo <= f.hi). -infinity where it cannot say (a
// NaN in the tables).
double confidence_lower_bound(const ConfidenceLevels& levels, std::int64_t m, Enclosure f,
                              Enclosure mu);

// A value not above Cinf(y, fm) with y = (m - fm mu) / sqrt(mu fm) as fup
// computes it, for every fm in f and mu in mu (0 < mu.lo, 0 < f.lo).
// -infinity where it cannot say.
double cinf_lower_bound(const AsymptoticTable& table, std::int64_t m, Enclosure f, Enclosure mu);

// A value not below the critical value evaluate(cl, ifmin, mu) for any mu in
// the range (0 < mu.lo <= mu.hi), from tables 1, 2 and 3 and the asymptotic
// form as the evaluation routes mu; +infinity where it cannot say.
double critical_upper_bound(const CriticalValueTables& tables, double cl, std::int64_t ifmin,
                            Enclosure mu);

}  // namespace gaplimit::tables
