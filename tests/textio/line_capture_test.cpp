// write_line under a LineCapture: the lines go to the innermost capture of
// the calling thread, other threads keep printing, and printing resumes when
// the capture ends.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit::textio {
namespace {

TEST(LineCapture, TakesTheLinesOfItsThreadOnly) {
  ::testing::internal::CaptureStdout();
  {
    LineCapture outer;
    write_line("one");
    {
      LineCapture inner;
      write_line("two");
      std::thread([] { write_line("other thread"); }).join();
      EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
    }
    write_line("three");
    EXPECT_EQ(outer.take(), (std::vector<std::string>{"one", "three"}));
  }
  write_line("printed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "other thread\nprinted\n");
}

}  // namespace
}  // namespace gaplimit::textio
