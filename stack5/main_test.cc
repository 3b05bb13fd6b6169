// The program `main` end to end: every run writes exactly the two bytes AB, nothing on standard
// error, and exits with status 0. Run many times in a row so that a rare race or hang at the
// servers' terminate alternatives shows (a hang fails through ctest's time limit).
#include <gtest/gtest.h>

#include <string>

#include "testing/child_process.h"

namespace {

using test_support::Child_Result;
using test_support::Input_Kind;

constexpr int kRuns = 300;

TEST(MainProgram, EveryRunWritesABAndExitsWithStatusZero) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Child_Result r = test_support::Run({STACK5_MAIN_PROGRAM}, "", Input_Kind::Pipe);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out, "AB");
    ASSERT_EQ(r.err, "");
  }
}

// The program reads nothing: input waiting on standard input stays there for the next reader.
TEST(MainProgram, ReadsNoInput) {
  const Child_Result r =
      test_support::Run({"/bin/sh", "-c", std::string(STACK5_MAIN_PROGRAM) + "; cat"}, "left\n",
                        Input_Kind::Regular_File);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ABleft\n");
}

}  // namespace
