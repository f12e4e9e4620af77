// What the dark-matter sources call beyond their text forms (the limits, the
// pseudo-experiments, the standard tables), which fuzz_dm_text does not
// build: each is a broken property if ever reached, since the parsers never
// call it.
#include "fuzz/fuzz_support.h"
#include "gaplimit/dm.h"
#include "gaplimit/parallel/parallel_for.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/sensitivity.h"

namespace gaplimit {

Tables Tables::standard() {
  fuzz::fail("Tables::standard reached from a parser");
}

Result upper_limit(std::span<const double>, const Options&) {
  fuzz::fail("upper_limit reached from a parser");
}

std::vector<double> sensitivity_limits(const PseudoExperiments&, const SensitivityOptions&,
                                       std::uint64_t, std::uint64_t) {
  fuzz::fail("sensitivity_limits reached from a parser");
}

Sensitivity summarize_limits(std::vector<double>, bool) {
  fuzz::fail("summarize_limits reached from a parser");
}

namespace search {

double interval_energy(std::span<const double>, double, double, std::int64_t) {
  fuzz::fail("interval_energy reached from a parser");
}

Background known_background(double, const Spectrum&, std::span<const double>) {
  fuzz::fail("known_background reached from a parser");
}

PseudoExperiments pseudo_experiments(double, const std::optional<Spectrum>&,
                                     const std::optional<Spectrum>&) {
  fuzz::fail("pseudo_experiments reached from a parser");
}

}  // namespace search
}  // namespace gaplimit
