#pragma once
// A search in energy, between the library's limit on signal fractions and
// what a user has: events as energies, the signal's spectrum (times its
// efficiency) and perhaps a known background's spectrum. The command line,
// the Python module and the exclusion curves (gaplimit/dm) go through these,
// so that they cannot drift.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gaplimit/gaplimit.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"

namespace gaplimit::search {

// A known background for the events: its expectation and each event's
// fraction of its spectrum (events as energies, or as signal fractions when
// the background's spectrum is over the fractions 0 to 1).
Background known_background(double expected, const Spectrum& shape, std::span<const double> events);

// The end `index` (0..N+1) of an interval in energy: the energy of event
// `index` (from 1) of the ascending energies, or an end of [emin, emax].
double interval_energy(std::span<const double> energies, double emin, double emax,
                       std::int64_t index);

// Background-only pseudo-experiments with `expected` events on average: shaped
// like the signal when no background spectrum is given; else drawn from the
// background's spectrum and placed at their signal fractions (over the signal
// fractions 0 to 1 themselves when there is no signal spectrum).
PseudoExperiments pseudo_experiments(double expected, const std::optional<Spectrum>& signal,
                                     const std::optional<Spectrum>& background);

}  // namespace gaplimit::search
