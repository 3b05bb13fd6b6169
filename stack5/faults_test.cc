// The program `main` under faults of its surroundings, end to end: standard output refused, no
// thread for a stack server, and a small data limit. Each ends with the report and exit status 0,
// never by a signal or a hang (the servers already running are not waited for once an error has
// left MAIN).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"
#include "testing/fault_child.h"
#include "testing/memory_edge.h"

namespace {

using rendezvous::errors::Error_Kind;
using test_support::Child_Result;
using test_support::Expect_Report;

constexpr const char* kProgram = STACK5_MAIN_PROGRAM;
constexpr int kOwn_User = 54322;  // a user id nobody else runs as (not kvoren's test's)

// The first Put finds standard output refused, with both servers running and one item stored.
TEST(Main_Faults, Refused_Standard_Output_Ends_With_The_Report) {
  test_support::Expect_Report_For_Each_Refused_Output({kProgram}, "");
}

// A limit on the threads of the program's user: 1 leaves none for STACKI's server, 2 none for
// STACKC's. Creation raises STORAGE_ERROR in MAIN; nothing is written. Needs a user of its own
// (a user id nobody else runs as), so only where the test may switch to one.
TEST(Main_Faults, No_Thread_For_A_Server_Is_Storage_Error) {
  if (!test_support::Can_Run_Under_Own_User(kProgram)) {
    GTEST_SKIP() << "needs root, setpriv, prlimit and a program file other users can reach";
  }
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const Child_Result r =
        test_support::Run(test_support::Under_Own_User(kOwn_User, threads, kProgram), "",
                          test_support::Input_Kind::Pipe);
    EXPECT_EQ(r.out, "");
    Expect_Report(r, Error_Kind::Storage_Error);
  }
#ifndef STACK5_SANITIZED  // a sanitizer runtime's own thread takes one of the three
  // With a third thread to be had, the program runs as usual.
  const Child_Result r = test_support::Run(test_support::Under_Own_User(kOwn_User, 3, kProgram), "",
                                           test_support::Input_Kind::Pipe);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
#endif
}

// Under a data limit of 1.1 MB the program starts and runs to its end: it reads nothing, so it
// reserves no read window.
TEST(Main_Faults, Runs_Under_A_Small_Data_Limit) {
#ifdef STACK5_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime maps far more data than the limit";
#endif
  const Child_Result r =
      test_support::Run({"/bin/sh", "-c", std::string("ulimit -d 1100 && exec ") + kProgram}, "",
                        test_support::Input_Kind::Pipe);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err, "");
}

// From the lowest address-space and data limits at which the loader runs the program at all up
// to the first usual run, a page at a time: each run writes AB or ends with a STORAGE_ERROR
// report and exit status 0, whatever start-up step the memory runs out in (never an abort,
// never "?").
TEST(Main_Faults, Start_Up_At_The_Edge_Of_Memory_Ends_With_The_Report) {
#ifdef STACK5_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime needs a large address space of its own";
#endif
  for (auto limit : {test_support::Memory_Limit::Address_Space, test_support::Memory_Limit::Data}) {
    SCOPED_TRACE(test_support::Limit_Name(limit));
    test_support::Sweep_Memory_Edge({kProgram}, "", "AB", limit);
  }
}

}  // namespace
