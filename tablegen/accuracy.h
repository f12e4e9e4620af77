#pragma once
// The accuracy of the generated tables as the program uses them:
// - ConfLevNew (the routing over both tables) and ConfLev (the coarse table
//   alone) against the exact largest-gap law for m = 0 and against an
//   independent Monte Carlo (its own seed and stream) for m = 1..50, on a grid
//   of (m, x, mu) off the table's grid, where the level lies between 0.1 and
//   the Poisson bound;
// - Cinf against 1 - Phi(y) at f = 1 and Slepian's closed form at f = 1/2;
// - Cinf(y_vs_CLf(c, f), f) against c at every grid f, at the 425 levels and
//   halfway between them.
#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include "tablegen/generator.h"

namespace gaplimit::tablegen {

struct AccuracyOptions {
  std::filesystem::path data_dir = "data";
  std::filesystem::path work_dir = "build-tablegen-work";
  std::uint64_t seed = 1000001;            // the reference's own
  std::uint64_t experiments = 10'000'000;  // per event count
  unsigned threads = 1;
  bool progress = true;
  std::size_t mu_points = 400;
  std::size_t x_points = 300;
};

// Prints the report; returns false when a goal is missed (0.003 for the
// confidence levels, 0.0015 where they exceed 0.8; 1e-5 at f = 1; 0.002 at
// f = 1/2; 2e-4 for the round trip at the grid levels).
bool report_accuracy(const AccuracyOptions& options, std::ostream& out);

}  // namespace gaplimit::tablegen
