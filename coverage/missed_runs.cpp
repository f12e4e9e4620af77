// gaplimit-missed-runs: how often totals that the data do not exclude remain
// above the limit. For random data sets (N 1 to 200, uniform and clustered,
// with or without a known background) the limit is computed as the API
// computes it, then fup is scanned from the limit up to the top of the search
// at a step of half the tolerance 1e-4 (1 + limit), so that every run of
// allowed totals at least as wide as the tolerance holds a scanned total.
//
//   gaplimit-missed-runs DATA_DIR SETS SEED THREADS [CL IFMIN BACKGROUND [STEP]]
//
// STEP (absolute) replaces the scan's step where it is larger, for quicker
// scans that find the runs at least twice as wide.
//
// prints one line per data set with an allowed total above the limit (its
// number, N, CL, Ifmin, muB, the limit, the run's ends and width found at a
// tenth of the scan's step, less muB), then the counts.
#include "coverage/missed_runs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gaplimit/solver/covering_limit.h"
#include "gaplimit/solver/solver_context.h"

namespace {

using gaplimit::solver::LoadedTables;
using gaplimit::solver::PreloadedTables;
using gaplimit::solver::SolverContext;

struct Setting {
  double cl;
  std::int64_t ifmin;
  bool background;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: gaplimit-missed-runs DATA_DIR SETS SEED THREADS [CL IFMIN BG [STEP]]\n");
    return 2;
  }
  const LoadedTables tables = LoadedTables::load(argv[1]);
  const long sets = std::stol(argv[2]);
  const auto seed = static_cast<std::uint64_t>(std::stoull(argv[3]));
  const int threads = std::stoi(argv[4]);
  const Setting setting{argc > 5 ? std::stod(argv[5]) : 0.9, argc > 6 ? std::stol(argv[6]) : 1,
                        argc > 7 && std::stoi(argv[7]) != 0};
  const double coarsest = argc > 8 ? std::stod(argv[8]) : 0.0;
  std::atomic<long> next{0}, missed{0}, wide{0};
  std::mutex out;
  const auto scan_sets = [&] {
    PreloadedTables access(tables);
    SolverContext context(access);
    SolverContext scanner(access);
    gaplimit::solver::CoveringStartCache cache;
    for (long k; (k = next++) < sets;) {
      const gaplimit::coverage::DataSet d =
          gaplimit::coverage::data_set(seed, static_cast<std::uint64_t>(k), setting.background);
      std::vector<double> fc = d.fc, fb = d.fb;
      const auto r = gaplimit::solver::supremum_limit(context, setting.cl, setting.ifmin, d.n, fc,
                                                      d.mub, fb, &cache);
      std::vector<double> fc2 = d.fc, fb2 = d.fb;
      std::int64_t iflag = 0;
      scanner.upper_limit(setting.cl, setting.ifmin, d.n, fc2, d.mub, fb2, iflag);
      scanner.load_case(setting.cl, setting.ifmin, d.n, fc2, d.mub, fb2, true);
      const double total = r.limit + d.mub;
      const double tol = 1e-4 * (1 + r.limit);
      const double step = std::max(tol / 2, coarsest);
      const auto [a, b] = gaplimit::solver::root_bracket(setting.cl, d.n, d.mub);
      const double top = std::max(b, a) + 1;
      const double start = std::max(total, a) + tol;
      const gaplimit::coverage::AllowedRun run =
          gaplimit::coverage::first_allowed_run(scanner, start, top, step, total);
      if (run.found) {
        const double width = run.width();
        ++missed;
        if (width >= tol) ++wide;  // wide: at least the tolerance
        std::lock_guard lock(out);
        std::printf(
            "set %ld N %ld CL %.3f Ifmin %ld muB %.6g limit %.6f allowed %.6f to %.6f "
            "width %.5f %s\n",
            k, static_cast<long>(d.n), setting.cl, static_cast<long>(setting.ifmin), d.mub, r.limit,
            run.lo - d.mub, run.hi - d.mub, width, width >= tol ? "WIDE" : "narrow");
      }
    }
  };
  const auto work = [&] {
    try {
      scan_sets();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "gaplimit-missed-runs: %s\n", e.what());
      std::abort();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  std::printf(
      "sets %ld with an allowed total above the limit %ld (%.3f%%), of a run at least "
      "the tolerance wide %ld (%.3f%%)\n",
      sets, missed.load(), 100.0 * static_cast<double>(missed) / static_cast<double>(sets),
      wide.load(), 100.0 * static_cast<double>(wide) / static_cast<double>(sets));
  return 0;
}
