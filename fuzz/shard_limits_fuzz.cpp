// A shard limits file of gaplimit sensitivity --shard on any bytes: it is
// either a whole shard, whose limits are finite, from 0 to the largest limit
// and exactly the shard's share of the run, and which written again reads
// back the same; or it is refused with a message that names the file.
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/shard_limits.h"
#include "driver/subcommand.h"
#include "fuzz/fuzz_support.h"

namespace {

using gaplimit::fuzz::expect;
namespace driver = gaplimit::driver;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in{std::string(gaplimit::fuzz::as_text(data, size))};
  driver::ShardFile f;
  try {
    f = driver::read_shard_file(in, "shard.txt");
  } catch (const driver::CommandError& e) {
    const std::string m = e.what();
    expect(m.starts_with("shard.txt: ") || m.starts_with("shard.txt, line "),
           "refusal without the file: " + m);
    return 0;
  }
  expect(f.shard.count <= f.run.experiments, "more shards than experiments");
  expect(f.block.last <= f.run.experiments && f.block.first <= f.block.last, "block outside");
  expect(f.limits.size() == f.block.last - f.block.first, "not the shard's share");
  for (const double l : f.limits) {
    expect(std::isfinite(l) && l >= 0 && l <= driver::kLargestLimit, "a limit out of bounds");
  }
  // Written again, the same run and limits to the bit.
  const auto path = gaplimit::fuzz::scratch().path() / "again.txt";
  driver::write_shard_limits(path.string(), f.run, f.shard, f.limits);
  std::ifstream again(path, std::ios::binary);
  const driver::ShardFile g = driver::read_shard_file(again, path.string());
  expect(g.run.identity() == f.run.identity(), "the run reads back otherwise");
  expect(g.shard.index == f.shard.index && g.shard.count == f.shard.count, "shard differs");
  expect(g.limits.size() == f.limits.size(), "limits differ in number");
  for (std::size_t i = 0; i < f.limits.size(); ++i) {
    expect(std::bit_cast<std::uint64_t>(g.limits[i]) == std::bit_cast<std::uint64_t>(f.limits[i]),
           "a limit reads back otherwise");
  }
  return 0;
}
