#include "driver/sensitivity_report.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <system_error>

#include "driver/result_report.h"
#include "driver/subcommand.h"
#include "gaplimit/spectrum/number_table.h"

namespace gaplimit::driver {
namespace {

using spectrum::number_text;

std::string percent(double p) {
  std::ostringstream s;
  s.precision(5);
  s << 100 * p << "%";
  return s.str();
}

constexpr std::string_view kHeader = "# gaplimit sensitivity limits, shard ";
constexpr std::string_view kRun = "# run ";
constexpr std::string_view kEnd = "# end";

struct ShardFile {
  std::string path;
  textio::Shard shard;
  std::string run_line;
  SensitivityRun run;
  ExperimentBlock block;
  std::vector<double> limits;
};

[[noreturn]] void refuse(const std::string& path, std::size_t line, const std::string& why) {
  throw CommandError(path + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                     why);
}

ShardFile read_shard_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) refuse(path, 0, "cannot open the file");
  ShardFile f;
  f.path = path;
  std::string line;
  std::size_t n = 1;
  if (!std::getline(in, line) || !line.starts_with(kHeader)) {
    refuse(path, n, "not a shard file of gaplimit sensitivity --shard (no header)");
  }
  const std::string rest = line.substr(kHeader.size());
  const std::size_t colon = rest.find(':');
  try {
    f.shard = textio::parse_shard(rest.substr(0, colon));
  } catch (const std::invalid_argument& e) {
    refuse(path, n, e.what());
  }
  ++n;
  if (!std::getline(in, line) || !line.starts_with(kRun)) refuse(path, n, "no run description");
  f.run_line = line.substr(kRun.size());
  f.run = SensitivityRun::from_description(f.run_line, path + ", line 2");
  f.block = experiments_of(f.shard, f.run.experiments);
  bool ended = false;
  while (std::getline(in, line)) {
    ++n;
    if (line == kEnd) {
      ended = true;
      break;
    }
    const std::size_t space = line.find(' ');
    std::uint64_t index = 0;
    double limit = 0;
    const char* b = line.data();
    const char* e = line.data() + line.size();
    const auto whole = [](std::from_chars_result r, const char* end) {
      return r.ec == std::errc() && r.ptr == end;
    };
    const bool ok = space != std::string::npos &&
                    whole(std::from_chars(b, b + space, index), b + space) &&
                    whole(std::from_chars(b + space + 1, e, limit), e);
    if (!ok) refuse(path, n, "'" + line + "' is not an experiment index and its limit");
    if (index != f.block.first + f.limits.size() || index >= f.block.last) {
      refuse(path, n,
             "experiment " + std::to_string(index) + " where shard " + f.shard.text() +
                 " has experiment " + std::to_string(f.block.first + f.limits.size()) +
                 (f.block.first + f.limits.size() >= f.block.last ? " (none: it has ended)" : ""));
    }
    f.limits.push_back(limit);
  }
  if (!ended || f.limits.size() != f.block.last - f.block.first) {
    refuse(path, 0,
           "incomplete: " + std::to_string(f.limits.size()) + " of the " +
               std::to_string(f.block.last - f.block.first) + " limits of shard " + f.shard.text() +
               (ended ? "" : " and no end line") + " (the shard did not finish: run it again)");
  }
  return f;
}

}  // namespace

std::string SensitivityRun::description() const {
  const nlohmann::json j{{"experiments", experiments},
                         {"seed", seed},
                         {"cl", cl},
                         {"ifmin", ifmin},
                         {"mu_background", mu_background},
                         {"known_background", known_background},
                         {"background_spectrum", background_spectrum},
                         {"signal", signal}};
  return j.dump();
}

SensitivityRun SensitivityRun::from_description(const std::string& text, const std::string& where) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    SensitivityRun r;
    r.experiments = j.at("experiments").get<std::uint64_t>();
    r.seed = j.at("seed").get<std::uint64_t>();
    r.cl = j.at("cl").get<double>();
    r.ifmin = j.at("ifmin").get<int>();
    r.mu_background = j.at("mu_background").get<double>();
    r.known_background = j.at("known_background").get<bool>();
    r.background_spectrum = j.at("background_spectrum").get<std::string>();
    r.signal = j.at("signal").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw CommandError(where + ": not a run description (" + e.what() + ")");
  }
}

std::string sensitivity_summary(const Sensitivity& s, const SensitivityRun& run) {
  std::ostringstream o;
  o << "Expected sensitivity at " << percent(run.cl) << " CL (Ifmin " << run.ifmin << ") from "
    << s.experiments << " background-only pseudo-experiments, seed " << run.seed << "\n";
  o << "  background: " << number_text(run.mu_background) << " events expected, "
    << (!run.background_spectrum.empty() ? "shaped as " + run.background_spectrum
                                         : "shaped like the signal")
    << ", " << (run.known_background ? "known to the limits" : "unknown to the limits") << "\n";
  o << "  median limit:  " << number_text(s.median()) << "\n";
  const auto [a1, b1] = s.band(1);
  const auto [a2, b2] = s.band(2);
  o << "  1 sigma band:  " << number_text(a1) << " to " << number_text(b1) << "  ("
    << percent(s.probabilities[1]) << " to " << percent(s.probabilities[3]) << ")\n";
  o << "  2 sigma band:  " << number_text(a2) << " to " << number_text(b2) << "  ("
    << percent(s.probabilities[0]) << " to " << percent(s.probabilities[4]) << ")\n";
  o << "  mean limit:    " << number_text(s.mean) << "\n";
  o << "Quantiles of type 7 (linear between order statistics, numpy's default).\n";
  return o.str();
}

std::string sensitivity_json(const Sensitivity& s, const SensitivityRun& run) {
  std::ostringstream o;
  auto list = [&o](const auto& v) {
    o << "[";
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << json_number(v[i]);
    o << "]";
  };
  o << "{\"experiments\": " << s.experiments << ", \"seed\": " << run.seed
    << ", \"cl\": " << json_number(run.cl) << ", \"ifmin\": " << run.ifmin
    << ", \"mu_background\": " << json_number(run.mu_background)
    << ", \"known_background\": " << (run.known_background ? "true" : "false")
    << ", \"median\": " << json_number(s.median()) << ", \"mean\": " << json_number(s.mean)
    << ", \"probabilities\": ";
  list(s.probabilities);
  o << ", \"quantiles\": ";
  list(s.quantiles);
  o << "}\n";
  return o.str();
}

void write_limits(const std::string& path, const std::vector<double>& limits,
                  const SensitivityRun& run) {
  std::ofstream out(path);
  if (!out) throw CommandError("--limits " + path + ": cannot open the file for writing");
  out << "# experiment limit (seed " << run.seed << ")\n";
  for (std::size_t i = 0; i < limits.size(); ++i) out << i << " " << json_number(limits[i]) << "\n";
  if (!out.flush()) throw CommandError("--limits " + path + ": cannot write the file");
}

void write_shard_limits(const std::string& path, const SensitivityRun& run,
                        const textio::Shard& shard, const std::vector<double>& limits) {
  const ExperimentBlock block = experiments_of(shard, run.experiments);
  std::ostringstream text;
  text << kHeader << shard.text() << ": ";
  if (block.last > block.first) {
    text << "experiments " << block.first << " to " << block.last - 1;
  } else {
    text << "no experiments";
  }
  text << " of " << run.experiments << "\n" << kRun << run.description() << "\n";
  for (std::size_t i = 0; i < limits.size(); ++i)
    text << block.first + i << " " << number_text(limits[i]) << "\n";
  text << kEnd << "\n";
  // Under its name only when whole: the shards' files often share a
  // directory, and a task started again may write the same file.
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  host[sizeof host - 1] = '\0';
  const std::string tmp = path + ".tmp." + host + "." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw CommandError("--limits " + path + ": cannot open " + tmp + " for writing");
    out << text.str();
    if (!out.flush()) {
      std::filesystem::remove(tmp);
      throw CommandError("--limits " + path + ": cannot write " + tmp);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    throw CommandError("--limits " + path + ": cannot rename " + tmp + " to it: " + ec.message());
  }
}

MergedLimits merge_shard_limits(const std::vector<std::string>& paths) {
  if (paths.empty()) throw CommandError("sensitivity-merge: no shard files given");
  std::vector<ShardFile> files;
  for (const auto& p : paths) files.push_back(read_shard_file(p));
  const ShardFile& first = files.front();
  std::map<std::size_t, const ShardFile*> by_index;
  for (const ShardFile& f : files) {
    if (f.run_line != first.run_line) {
      throw CommandError(f.path + " and " + first.path +
                         " are shards of different runs (their run lines differ)");
    }
    if (f.shard.count != first.shard.count) {
      throw CommandError(f.path + " is shard " + f.shard.text() + " and " + first.path + " shard " +
                         first.shard.text() + ": one run has one shard count");
    }
    const auto [at, fresh] = by_index.emplace(f.shard.index, &f);
    if (!fresh) {
      throw CommandError("shard " + f.shard.text() + " is given twice: " + at->second->path +
                         " and " + f.path);
    }
  }
  std::string missing;
  std::size_t missing_count = 0;
  for (std::size_t i = 0; i < first.shard.count; ++i) {
    if (by_index.count(i) == 0) {
      if (++missing_count <= 10)
        missing += (missing.empty() ? "" : ", ") + textio::Shard{i, first.shard.count}.text();
    }
  }
  if (missing_count > 0) {
    throw CommandError(std::to_string(missing_count) + " of the " +
                       std::to_string(first.shard.count) + " shards are missing: " + missing +
                       (missing_count > 10 ? ", ..." : ""));
  }
  MergedLimits merged{first.run, {}};
  merged.limits.reserve(first.run.experiments);
  for (const auto& [index, f] : by_index) {
    merged.limits.insert(merged.limits.end(), f->limits.begin(), f->limits.end());
  }
  return merged;
}

}  // namespace gaplimit::driver
