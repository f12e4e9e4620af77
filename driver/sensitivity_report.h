#pragma once
// What gaplimit sensitivity prints and writes, from the limits of one run or
// of merged shards: the summary, the JSON object and the file of every limit
// (the shards' files are in shard_limits.h).
#include <cstdint>
#include <string>
#include <vector>

#include "driver/shard_limits.h"
#include "gaplimit/sensitivity.h"

namespace gaplimit::driver {

std::string sensitivity_summary(const Sensitivity& s, const SensitivityRun& run);
std::string sensitivity_json(const Sensitivity& s, const SensitivityRun& run);
// --limits: "# experiment limit (seed S)", then "index limit" lines.
void write_limits(const std::string& path, const std::vector<double>& limits,
                  const SensitivityRun& run);

}  // namespace gaplimit::driver
