/*
 * Computes critical values by simulation: for each expectation it draws signal-only experiments,
 * evaluates their statistics and applies the quantile rule per column and level. sample() covers a
 * half-open range of experiments, and critical_record() turns the collected samples into one flat
 * payload. compute_record() joins the two directly, while compute_chunk() and merge_chunks() carry
 * the samples through payloads in between and arrive at the same result. The functions at the end
 * load a written file back to check that it reads.
 */
#include "tablegen/critical_value_job.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "gaplimit/solver/solver_context.h"
#include "gaplimit/tables/critical_value_tables.h"
#include "tablegen/critical_layouts.h"
#include "tablegen/critical_quantile.h"
#include "tablegen/random_stream.h"

namespace gaplimit::tablegen {

std::vector<double> solver_fmins() {
  return {solver::kFmin.begin(), solver::kFmin.end()};
}

CriticalValueJob::CriticalValueJob(const JobContext& context, CriticalTableConfig config,
                                   CriticalWriter writer)
    : context_(context), config_(std::move(config)), writer_(std::move(writer)) {
  if (config_.forms.size() != config_.mus.size()) {
    throw std::logic_error("critical value job: one statistic form per record");
  }
  bool needs_levels = false;
  bool needs_asymptotic = false;
  for (std::size_t r = 0; r < config_.mus.size(); ++r) {
    // An as_fup record switches to Cinf strictly above kMuCut; at kMuCut itself it still needs the
    // ConfLevNew tables. A grid that crosses the cut needs both.
    const bool cinf =
        config_.forms[r] == StatisticForm::asymptotic || config_.mus[r] > solver::kMuCut;
    (cinf ? needs_asymptotic : needs_levels) = true;
  }
  // The switch statistic is computed as ConfLevNew at kMuCut, so its tables are needed even when
  // every record uses Cinf.
  needs_levels = needs_levels || config_.count_below_switch;
  if (needs_levels) {
    levels_ = std::make_shared<const tables::ConfidenceLevels>(
        tables::ConfidenceLevels::load(context_.data_dir));
  }
  if (needs_asymptotic) {
    asymptotic_ = std::make_shared<const tables::AsymptoticTable>(
        tables::AsymptoticTable::load(context_.data_dir / tables::kYmintableFile));
  }
  if (config_.count_below_switch) {
    const tables::CriticalValueTables low = load_beside_stand_in(
        context_.data_dir / tables::kCMaxfLowFile, {.use_table2 = true, .use_table3 = false});
    switch_values_.resize(config_.fmins.size());
    for (std::size_t j = 0; j < config_.fmins.size(); ++j) {
      for (const double cl : config_.levels) {
        tables::CriticalValueError err;
        // The routine numbers columns from 1, so column j = 0 asks for 1. An error stops the job
        // here, before any experiment is drawn.
        switch_values_[j].push_back(
            low.evaluate(cl, static_cast<std::int64_t>(j + 1), solver::kMuCut, err));
        if (err != tables::CriticalValueError::none) {
          throw std::runtime_error("CMaxfLow.txt does not answer CL " + std::to_string(cl) +
                                   " at mu = 54.5");
        }
      }
    }
  }
}

// This object goes into the run description that names the record directory, so any change to it,
// even of the wording, makes earlier records count as another run.
nlohmann::json CriticalValueJob::parameters() const {
  nlohmann::json forms = nlohmann::json::array();
  for (const StatisticForm f : config_.forms) {
    forms.push_back(f == StatisticForm::as_fup ? "as fup" : "Cinf");
  }
  return {{"mu", config_.mus},
          {"statistic", forms},
          {"levels", config_.levels},
          {"fmin", config_.fmins},
          {"full_mu", config_.full_mu},
          {"min_experiments", config_.min_experiments},
          {"random_numbers", "common: experiment e uses stream (seed, CMaxinf, 0, e) at every mu"},
          {"count_below_switch", config_.count_below_switch},
          {"record",
           "critical values by column and level, experiments without events, "
           "experiments, experiments failing below the switch at CL 0.9 in column 1"}};
}

// With K = 1000000 and full_mu = 100, mu = 200 gives 250000 experiments, or 300000 if
// min_experiments is 300000. The floor is held to K, so a small run is never raised above its own
// K.
std::uint64_t CriticalValueJob::experiments_at(std::size_t record) const {
  const double mu = config_.mus[record];
  if (!(mu > config_.full_mu)) return context_.experiments;
  const double scaled =
      static_cast<double>(context_.experiments) * (config_.full_mu / mu) * (config_.full_mu / mu);
  const std::uint64_t floor = std::min(config_.min_experiments, context_.experiments);
  return std::max<std::uint64_t>(floor, static_cast<std::uint64_t>(std::ceil(scaled)));
}

double CriticalValueJob::record_cost(std::size_t record) const {
  // An experiment evaluates about mu intervals and forms about mu^2 / 2 gaps.
  const double mu = config_.mus[record];
  // A relative weight, used to order and split the work: per experiment mu = 10 costs 17 and mu =
  // 100 costs 305. The constant 5 keeps a small mu from looking free.
  return static_cast<double>(experiments_at(record)) * (mu + 0.02 * mu * mu + 5.0);
}

double CriticalValueJob::record_experiments(std::size_t record) const {
  return static_cast<double>(experiments_at(record));
}

// The statistics of a range of experiments: per column those of the
// experiments with events, in experiment order, and (below the switch) the
// statistics at 54.5 on the ConfLevNew side (or -1).
struct CriticalValueJob::Samples {
  // values[j][i] and at_switch[j][i] belong to the same experiment; at_switch has no columns when
  // the switch is not counted. Experiments without events are only counted in empty.
  std::vector<std::vector<double>> values;
  std::vector<std::vector<double>> at_switch;
  std::size_t empty = 0;
};

bool CriticalValueJob::counts_below_switch(std::size_t record) const {
  // The comparison includes kMuCut itself, so a record at 54.5 is counted too.
  return config_.count_below_switch && config_.mus[record] >= solver::kMuCut;
}

// Runs experiments first to last - 1. The stream is keyed by the experiment number e, so a result
// does not depend on how the range was cut; the record number stays out of the key.
CriticalValueJob::Samples CriticalValueJob::sample(std::size_t record, std::uint64_t first,
                                                   std::uint64_t last) const {
  const double mu = config_.mus[record];
  const std::size_t columns = config_.fmins.size();
  MuLevels levels(levels_.get(), asymptotic_.get(), mu);
  const bool below_switch = counts_below_switch(record);
  MuLevels switch_levels(levels_.get(), nullptr, solver::kMuCut);
  const PoissonInverse count(mu);
  ExperimentStatistic statistic;
  Samples s;
  s.values.resize(columns);
  s.at_switch.resize(below_switch ? columns : 0);
  for (auto& v : s.values) v.reserve(static_cast<std::size_t>(last - first));
  for (auto& v : s.at_switch) v.reserve(static_cast<std::size_t>(last - first));
  std::vector<double> positions;
  std::vector<double> out(columns);
  std::vector<double> at_switch(columns, -1.0);
  for (std::uint64_t e = first; e < last; ++e) {
    RandomStream stream(context_.seed, kCriticalValueStream, 0, e);
    draw_uniform_experiment(stream, count, positions);
    // The positions include the end points 0 and 1, so a size of 2 means no events. The continue
    // skips both vectors alike, which keeps them the same length.
    if (positions.size() == 2) {
      ++s.empty;
      continue;
    }
    statistic.compute(levels, positions, config_.fmins, config_.forms[record], out);
    for (std::size_t j = 0; j < columns; ++j) s.values[j].push_back(out[j]);
    if (!below_switch) continue;
    // Fewer than 55 events: the root search, which sees 54.5 from below.
    if (positions.size() - 2 < 55) {
      // The size counts the end points: 56 positions are 54 events and come here, 57 are 55 events
      // and do not. The positions are uniform on 0 to 1 whatever mu is, so they serve here too.
      statistic.compute(switch_levels, positions, config_.fmins, StatisticForm::as_fup, at_switch);
    } else {
      // The fill also clears what the previous experiment left; the -1 holds the place so that
      // index i still names the same experiment in both vectors.
      std::fill(at_switch.begin(), at_switch.end(), -1.0);
    }
    for (std::size_t j = 0; j < columns; ++j) s.at_switch[j].push_back(at_switch[j]);
  }
  return s;
}

std::uint64_t CriticalValueJob::record_units(std::size_t record) const {
  return experiments_at(record);
}

Payload CriticalValueJob::compute_chunk(std::size_t record, std::uint64_t first,
                                        std::uint64_t last) const {
  // empty, the count with events, then values and at_switch column by column.
  Samples s = sample(record, first, last);
  const std::size_t with_events = s.values.empty() ? 0 : s.values[0].size();
  Payload chunk{static_cast<double>(s.empty), static_cast<double>(with_events)};
  // Without the switch at_switch has no columns and adds nothing. With it, 2 columns and 3
  // experiments with events make a chunk of 2 + 2 * 2 * 3 = 14 numbers.
  for (const auto* part : {&s.values, &s.at_switch}) {
    for (const auto& column : *part) chunk.insert(chunk.end(), column.begin(), column.end());
  }
  return chunk;
}

// Appends the chunks in the order given, which must be that of their experiment ranges: then each
// column equals what one sample() call over the whole range gives.
Payload CriticalValueJob::merge_chunks(std::size_t record, std::vector<Payload> chunks) const {
  const std::size_t columns = config_.fmins.size();
  const std::size_t parts = counts_below_switch(record) ? 2 : 1;
  Samples s;
  s.values.resize(columns);
  s.at_switch.resize(parts == 2 ? columns : 0);
  for (const Payload& chunk : chunks) {
    if (chunk.size() < 2) throw std::runtime_error("critical value job: malformed chunk");
    const auto with_events = static_cast<std::size_t>(chunk[1]);
    // The iterator steps below rely on with_events, so the length has to match it exactly before
    // anything is copied.
    if (chunk.size() != 2 + parts * columns * with_events)
      throw std::runtime_error("critical value job: malformed chunk");
    s.empty += static_cast<std::size_t>(chunk[0]);
    auto at = chunk.begin() + 2;
    for (auto* part : {&s.values, &s.at_switch}) {
      for (auto& column : *part) {
        column.insert(column.end(), at, at + static_cast<std::ptrdiff_t>(with_events));
        at += static_cast<std::ptrdiff_t>(with_events);
      }
    }
  }
  return critical_record(record, std::move(s));
}

Payload CriticalValueJob::compute_record(std::size_t record) const {
  return critical_record(record, sample(record, 0, experiments_at(record)));
}

// Takes the samples by value because it reorders them in place. The payload runs over columns
// outside and levels inside, then holds three counts, in the order the accessors of CriticalValues
// expect.
Payload CriticalValueJob::critical_record(std::size_t record, Samples s) const {
  const double mu = config_.mus[record];
  const std::uint64_t experiments = experiments_at(record);
  const std::size_t columns = config_.fmins.size();
  const bool below_switch = counts_below_switch(record);
  std::vector<std::vector<double>>& samples = s.values;
  std::vector<std::vector<double>>& switch_samples = s.at_switch;
  const std::size_t empty = s.empty;
  Payload payload;
  payload.reserve(columns * config_.levels.size() + 3);
  double below_count = 0.0;
  std::vector<std::pair<double, double>> pairs;
  std::vector<double> below;
  std::vector<std::size_t> positions;
  const std::size_t total = samples.empty() ? empty : samples[0].size() + empty;
  // The lowest level allows the largest share of exclusions, so its budget bounds how far into the
  // order any level has to read. At least one level must be configured, as the minimum is
  // dereferenced.
  const double lowest = *std::min_element(config_.levels.begin(), config_.levels.end());
  for (std::size_t j = 0; j < columns; ++j) {
    std::vector<double>& descending = samples[j];
    below.clear();
    if (below_switch) {
      pairs.clear();
      for (std::size_t i = 0; i < descending.size(); ++i) {
        pairs.emplace_back(descending[i], switch_samples[j][i]);
      }
      // Only the pairs up to the largest budget are read in order.
      order_leading(pairs, allowed_exclusions(lowest, total) + 1);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        descending[i] = pairs[i].first;
        below.push_back(pairs[i].second);
      }
    } else {
      // Without the switch the quantile rule reads one position per level,
      // which only the counts decide: those positions get their values.
      positions.clear();
      for (const double cl : config_.levels) {
        const std::size_t at = critical_position({descending, empty}, mu, cl);
        if (at < descending.size()) positions.push_back(at);
      }
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      select_descending(descending, positions);
    }
    for (std::size_t k = 0; k < config_.levels.size(); ++k) {
      const double cl = config_.levels[k];
      CriticalSample sample{descending, empty};
      if (below_switch) {
        sample.below = below;
        sample.below_threshold = switch_values_[j][k];
        // Limited to one column and one level, so an experiment is not counted again for the
        // others. Without a level at 0.9 the count stays 0.
        if (j == 0 && std::abs(cl - 0.9) < 1e-9) {
          for (std::size_t i = 0; i < below.size(); ++i) below_count += sample.fails_anyway(i);
        }
      }
      payload.push_back(critical_value(sample, mu, cl));
    }
  }
  payload.push_back(static_cast<double>(empty));
  payload.push_back(static_cast<double>(experiments));
  payload.push_back(below_count);
  return payload;
}

void CriticalValueJob::write(const std::vector<Payload>& records, std::ostream& out,
                             Report& report) const {
  // Checks every record before the writer runs, since CriticalValues indexes the payloads without
  // bounds checks. The writer gets pointers that hold for this call alone, so it must not keep
  // them.
  const std::size_t expected = config_.levels.size() * config_.fmins.size() + 3;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (records[r].size() != expected) {
      throw std::runtime_error("record " + std::to_string(r) + " holds " +
                               std::to_string(records[r].size()) + " values, not " +
                               std::to_string(expected));
    }
  }
  writer_(CriticalValues{&config_, &records}, out, report);
}

void report_sampling(const CriticalValues& values, Report& report) {
  const auto& config = *values.config;
  double kmin = 1e300;
  double kmax = 0.0;
  double mu_at_kmin = 0.0;
  for (std::size_t r = 0; r < config.mus.size(); ++r) {
    const double k = values.experiments(r);
    kmax = std::max(kmax, k);
    if (k < kmin) {
      kmin = k;
      mu_at_kmin = config.mus[r];
    }
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "experiments per record: %.0f (fewest %.0f, at mu = %g); common random numbers",
                kmax, kmin, mu_at_kmin);
  report.emplace_back(line);
  // The binomial error sqrt(p (1 - p) / K) at p = 0.1, where p (1 - p) = 0.09: K = 1000000 gives
  // 3.0e-4.
  std::snprintf(line, sizeof line,
                "Monte-Carlo error of P(exclusion) at CL 0.9: %.1e (%.1e with the fewest)",
                std::sqrt(0.09 / kmax), std::sqrt(0.09 / kmin));
  report.emplace_back(line);
  std::size_t saturated = 0;
  std::size_t zero = 0;
  std::size_t below = 0;
  std::size_t cells = 0;
  for (std::size_t r = 0; r < config.mus.size(); ++r) {
    for (std::size_t j = 0; j < values.column_count(); ++j) {
      for (std::size_t k = 0; k < values.level_count(); ++k) {
        const double v = values.value(r, k, j);
        ++cells;
        // The groups overlap: a value of 0 at CL 0.9 is counted both as 0 and as below its level.
        if (v >= 1.0) ++saturated;
        if (v == 0.0) ++zero;
        if (v < config.levels[k]) ++below;
      }
    }
  }
  std::snprintf(line, sizeof line,
                "of %zu values: %zu are 1 (the cases that fail whatever the value, without events "
                "or below the switch at 54.5, use the whole budget), %zu are 0, %zu lie below "
                "their CL (the routine raises them to CL)",
                cells, saturated, zero, below);
  report.emplace_back(line);
}

namespace {

// A CMaxf.txt with the 40 levels, 7 columns and 4 records of 0.9, for loading
// another file beside it.
std::string stand_in_cmaxf() {
  CriticalLayout t;
  t.levels = cmaxf_levels();
  t.fmins = solver_fmins();
  t.mus = {60.0, 100.0, 200.0, 400.0};
  t.values.assign(t.mus.size() * t.fmins.size() * t.levels.size(), 0.9);
  std::ostringstream out;
  write_cmaxf(t, out);
  return out.str();
}

}  // namespace

tables::CriticalValueTables load_beside_stand_in(const std::filesystem::path& path,
                                                 tables::CriticalValueOptions options) {
  // mkdtemp replaces the X's in place, so the template must be a writable string. Each call gets a
  // new directory, which keeps concurrent loads apart.
  std::string dir_template = (std::filesystem::temp_directory_path() / "cmaxinf-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory in " +
                             std::filesystem::temp_directory_path().string());
  }
  const std::filesystem::path dir = dir_template;
  std::string failure;
  tables::CriticalValueTables loaded;
  // A failure is kept as text instead of leaving at once, so the directory is removed on both
  // paths.
  try {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load() reads it.
    std::ofstream(dir / tables::kCMaxfFile) << stand_in_cmaxf();
    std::filesystem::copy_file(path, dir / path.filename());
    loaded = tables::CriticalValueTables::load(dir, options);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::filesystem::remove_all(dir);
  // The copy's error names the copy: say which file it was.
  if (!failure.empty()) throw std::runtime_error(path.string() + " does not load: " + failure);
  return loaded;
}

// CMaxf.txt loads from its own directory with the other tables off; each of the other two goes
// through load_beside_stand_in() with only itself switched on. Another name is a caller's mistake
// and throws logic_error.
void verify_critical_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == tables::kCMaxfFile) {
    tables::CriticalValueTables::load(path.parent_path(),
                                      {.use_table2 = false, .use_table3 = false});
    return;
  }
  const bool low = name == tables::kCMaxfLowFile;
  if (!low && name != tables::kCMaxflowNewFile) {
    throw std::logic_error("verify_critical_file: " + name + " is no critical value table");
  }
  load_beside_stand_in(path, {.use_table2 = low, .use_table3 = !low});
}

}  // namespace gaplimit::tablegen
