// gaplimit sensitivity-merge FILE...: the expected sensitivity from the limits
// files of the shards of one run (gaplimit sensitivity --shard I/N), the same
// report, to the bit, as the run on one machine.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/sensitivity_report.h"
#include "driver/shard_limits.h"
#include "driver/subcommand.h"
#include "gaplimit/sensitivity.h"

namespace gaplimit::driver {
namespace {

// The counterpart of a sharded sensitivity run: it computes no experiments, but puts the stored
// limits back in experiment order and hands them to the same report functions.
class SensitivityMergeCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "sensitivity-merge",
        "The expected sensitivity from the limits files of every shard of one run of "
        "gaplimit sensitivity --shard I/N, in any order: the report of the run on one machine, "
        "to the bit.");
    c->add_option("files", files_, "the shards' limits files, one per shard")
        ->required()
        ->type_name("FILE...");
    c->add_option("--limits", limits_path_,
                  "also write every limit to FILE, as gaplimit sensitivity --limits does "
                  "(default: none)")
        ->type_name("FILE");
    c->add_flag("--json", json_,
                "print one JSON object with the quantiles at full precision (default: off, a "
                "readable summary)");
    return c;
  }

  int run(const Streams& streams) override {
    // An output path that cannot be written is refused before any shard file is read.
    if (!limits_path_.empty()) check_writable(limits_path_, "--limits");
    // Throws unless the files make up one complete run, so nothing is written or printed from a
    // partial set.
    MergedLimits merged = merge_shard_limits(files_);
    // Must come before the summary, which takes the limits by move and leaves merged.limits
    // without its contents. merged.run is not moved, so the report can still use it.
    if (!limits_path_.empty()) write_limits(limits_path_, merged.limits, merged.run);
    const Sensitivity s = summarize_limits(std::move(merged.limits), false);
    streams.out << (json_ ? sensitivity_json(s, merged.run) : sensitivity_summary(s, merged.run));
    streams.out.flush();
    return 0;
  }

 private:
  std::vector<std::string> files_;
  std::string limits_path_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_sensitivity_merge_command() {
  return std::make_unique<SensitivityMergeCommand>();
}

}  // namespace gaplimit::driver
