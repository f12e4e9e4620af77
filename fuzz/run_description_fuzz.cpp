// The run description of a sensitivity shard (the JSON of its second line)
// on any bytes: either refused with a message that names where it was read,
// or a run whose description reads back as the same run.
#include <cstdint>
#include <string>

#include "driver/shard_limits.h"
#include "driver/subcommand.h"
#include "fuzz/fuzz_support.h"

namespace {

using gaplimit::fuzz::expect;
namespace driver = gaplimit::driver;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(gaplimit::fuzz::as_text(data, size));
  driver::SensitivityRun run;
  try {
    run = driver::SensitivityRun::from_description(text, "shard.txt, line 2");
  } catch (const driver::CommandError& e) {
    const std::string m = e.what();
    expect(m.starts_with("shard.txt, line 2: "), "refusal without where: " + m);
    return 0;
  }
  expect(run.experiments > 0, "a run of 0 experiments");
  const driver::SensitivityRun again =
      driver::SensitivityRun::from_description(run.description(), "again");
  expect(again.identity() == run.identity(), "the identity reads back otherwise");
  expect(again.description() == run.description(), "the description reads back otherwise");
  return 0;
}
