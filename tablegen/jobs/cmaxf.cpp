// CMaxf.txt for CMaxinf above 54.5: its own mu grid from 54.5 up, 7 fmin
// columns, 40 levels, then a + b/sqrt(mu) fitted per level and column to the
// records from kFitFrom up, for the expectations beyond the grid. The records
// just above 54.5 also count the cases whose limit the ConfLevNew side puts
// below 54.5 (CriticalTableConfig::count_below_switch).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tablegen/critical_layouts.h"
#include "tablegen/critical_value_job.h"
#include "tablegen/generator.h"
#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/critical_value_tables.h"

namespace gaplimit::tablegen {
namespace {

constexpr double kFitFrom = 1000.0;

// Steps of 12% in mu from 61 to 10000 (the routine interpolates linearly in
// ln mu), rounded to whole numbers; below 61 steps of about 3%, where the
// records fall steeply from the switch at 54.5.
std::vector<double> grid() {
  return {54.5, 55.5, 57,   59,   61,   68,   77,   86,   96,   108,  120,  135,  151,
          169,  190,  212,  238,  266,  298,  334,  374,  419,  469,  525,  589,  659,
          738,  827,  926,  1037, 1162, 1301, 1457, 1632, 1828, 2047, 2292, 2567, 2875,
          3220, 3607, 4040, 4524, 5067, 5675, 6356, 7118, 7972, 8929, 10000};
}

CriticalTableConfig config() {
  CriticalTableConfig c;
  c.mus = grid();
  // The record at 54.5 serves mu just above it, where fup uses Cinf.
  c.forms.assign(c.mus.size(), StatisticForm::asymptotic);
  c.levels = cmaxf_levels();
  c.fmins = solver_fmins();
  c.count_below_switch = true;
  c.full_mu = 4040;
  c.min_experiments = 40'000;
  return c;
}

// Least squares of v = a + b t, t = 1/sqrt(mu), over the records from kFitFrom up.
struct Fit {
  double a = 0;
  double b = 0;
};

Fit fit_line(const std::vector<double>& t, const std::vector<double>& v) {
  const auto n = static_cast<double>(t.size());
  double st = 0, sv = 0, stt = 0, stv = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    st += t[i];
    sv += v[i];
    stt += t[i] * t[i];
    stv += t[i] * v[i];
  }
  const double b = (n * stv - st * sv) / (n * stt - st * st);
  return {(sv - b * st) / n, b};
}

void write(const CriticalValues& values, std::ostream& out, Report& report) {
  const CriticalTableConfig& c = *values.config;
  CriticalLayout t;
  t.levels = c.levels;
  t.fmins = c.fmins;
  t.mus = c.mus;
  for (std::size_t r = 0; r < t.mus.size(); ++r) {
    for (std::size_t j = 0; j < t.fmins.size(); ++j) {
      for (std::size_t k = 0; k < t.levels.size(); ++k) t.values.push_back(values.value(r, k, j));
    }
  }
  std::vector<std::size_t> fitted;
  for (std::size_t r = 0; r < c.mus.size(); ++r) {
    if (c.mus[r] >= kFitFrom) fitted.push_back(r);
  }
  double worst = 0, sum2 = 0, worst_last = 0;
  std::size_t count = 0;
  std::size_t worst_k = 0, worst_j = 0;
  double worst_mu = 0;
  for (std::size_t j = 0; j < t.fmins.size(); ++j) {
    for (std::size_t k = 0; k < t.levels.size(); ++k) {
      std::vector<double> x, v;
      for (const std::size_t r : fitted) {
        x.push_back(1.0 / std::sqrt(c.mus[r]));
        v.push_back(t.at(r, k, j));
      }
      const Fit f = fit_line(x, v);
      t.asym_a.push_back(f.a);
      t.asym_b.push_back(f.b);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double res = v[i] - (f.a + f.b * x[i]);
        sum2 += res * res;
        ++count;
        if (std::abs(res) > worst) {
          worst = std::abs(res);
          worst_k = k;
          worst_j = j;
          worst_mu = c.mus[fitted[i]];
        }
        if (i + 1 == x.size()) worst_last = std::max(worst_last, std::abs(res));
      }
    }
  }
  write_cmaxf(t, out);
  report_sampling(values, report);
  char line[240];
  std::snprintf(line, sizeof line,
                "a + b/sqrt(mu) fitted to the %zu records with mu >= %g: residuals rms %.1e, "
                "worst %.1e (CL %.3f, fmin column %zu, mu %g), worst at the last mu %.1e",
                fitted.size(), kFitFrom, std::sqrt(sum2 / static_cast<double>(count)), worst,
                t.levels[worst_k], worst_j + 1, worst_mu, worst_last);
  report.emplace_back(line);
  std::string below =
      "experiments that exclude 54.5 below the switch and fail anyway (CL 0.9, Ifmin 1):";
  for (std::size_t r = 0; r < c.mus.size() && values.below_switch(r) > 0; ++r) {
    std::snprintf(line, sizeof line, " %.4f at mu %g;",
                  values.below_switch(r) / values.experiments(r), c.mus[r]);
    below += line;
  }
  report.push_back(below);
}

const TableRegistrar registrar({
    .command = "cmaxf",
    .file = std::string(tables::kCMaxfFile),
    .summary = "CMaxf.txt: critical values for mu from 54.5 up, 40 levels, 7 columns, "
               "with the asymptotic record",
    .order = 70,
    .stream = kCriticalValueStream,
    .default_experiments = 200'000,
    .experiments_unit = "experiments per mu (K (4040/mu)^2 above mu = 4040, at least 40000)",
    .inputs = {std::string(tables::kCLtableFile), std::string(tables::kCLtableNewFile),
               std::string(tables::kYmintableFile), std::string(tables::kCMaxfLowFile)},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      return std::make_unique<CriticalValueJob>(c, config(), write);
    },
    .verify = verify_critical_file,
});

}  // namespace
}  // namespace gaplimit::tablegen
