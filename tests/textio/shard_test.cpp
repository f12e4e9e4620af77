// The --shard I/N argument: what it accepts, what it refuses and why, and the
// striping of items over the shards.
#include "gaplimit/textio/shard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace gaplimit::textio {
namespace {

// Leading zeros are accepted, so "0099" reads as 99. The largest accepted count is 2^64 - 1; one
// more no longer fits and is reported as a malformed argument, not as a range error.
TEST(ShardArgument, ReadsIOfNAndSaysWhatIsWrongOtherwise) {
  const struct {
    const char* text;
    std::size_t index, count;
  } good[] = {{"0/1", 0, 1},
              {"2/3", 2, 3},
              {"0099/100", 99, 100},
              {"0/18446744073709551615", 0, 18446744073709551615u}};
  for (const auto& c : good) {
    const Shard s = parse_shard(c.text);
    EXPECT_EQ(s.index, c.index) << c.text;
    EXPECT_EQ(s.count, c.count) << c.text;
  }
  // text gives back the form that parse_shard reads.
  EXPECT_EQ(parse_shard("2/3").text(), "2/3");

  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"3/3", "I must be below N"},
      {"7/3", "I must be below N"},
      {"0/0", "N must be at least 1"},
      {"-1/3", "expected I/N"},
      {"+1/3", "expected I/N"},
      {"1", "expected I/N"},
      {"1/", "expected I/N"},
      {"/3", "expected I/N"},
      {" 1/3", "expected I/N"},
      {"1/3 ", "expected I/N"},
      {"1/3/4", "expected I/N"},
      {"1.0/3", "expected I/N"},
      {"", "expected I/N"},
      {"1/18446744073709551616", "expected I/N"},
  };
  for (const auto& c : bad) {
    try {
      (void)parse_shard(c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << c.text << ": " << what;
      // The message must quote the argument itself, which for the empty string means a bare pair
      // of quotes.
      EXPECT_NE(what.find(std::string("'") + c.text + "'"), std::string::npos) << what;
    }
  }

  // Every record belongs to exactly one shard.
  for (std::size_t r = 0; r < 50; ++r) {
    // No owner would mean a record left out, two a record handled twice.
    int owners = 0;
    // 50 records over 7 shards leave a remainder of 1, so uneven shares are covered as well.
    for (std::size_t i = 0; i < 7; ++i) owners += Shard{i, 7}.holds(r) ? 1 : 0;
    EXPECT_EQ(owners, 1) << r;
  }
}

}  // namespace
}  // namespace gaplimit::textio
