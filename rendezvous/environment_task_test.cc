// The environment task's rules, in a program whose main thread is not made the environment task
// beforehand (this test links no rendezvous_test_env): a tasking operation before any
// Environment_Task says what to do, and a second Environment_Task after the first has ended is
// PROGRAM_ERROR (its tasks' threads would never be joined). One test, since the steps are the
// process's history in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "rendezvous/tasking.h"

namespace {

struct Worker {
  using DONE = rendezvous::Tasking::Entry<1, int, Worker>;
  using Entries = rendezvous::Tasking::Entries<DONE>;
  void Body() {
    rendezvous::Tasking::Accept<DONE>(*this, [](int& v) { v = 1; });
  }
};

std::string Program_Error_Of(void (*op)()) {
  try {
    op();
  } catch (const rendezvous::errors::Program_Error& e) {
    return std::string(e.Message());
  }
  return "(no PROGRAM_ERROR)";
}

TEST(EnvironmentTask, ItsRulesAreCheckedWithMessagesThatSayWhatToDo) {
  // No environment task yet: the message names the fix.
  EXPECT_EQ(Program_Error_Of([] { rendezvous::Tasking::Master_Scope master; }),
            "tasking operation on a thread that is no task: declare a "
            "rendezvous::Tasking::Environment_Task "
            "at the top of main(), or make this thread a task");
  {
    rendezvous::Tasking::Environment_Task environment;
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<Worker> worker(master, "WORKER");
    int v = 0;
    rendezvous::Tasking::Call<Worker::DONE>(worker, v);
    EXPECT_EQ(v, 1);
  }
  EXPECT_EQ(Program_Error_Of([] { rendezvous::Tasking::Environment_Task again; }),
            "a second Environment_Task after the first has ended: declare one Environment_Task "
            "at the top of main(), for the whole program");
}

}  // namespace
