// Helpers shared by the tasking suites: a task type whose body the test gives, a list of events
// appended by several tasks, and waits on states (never on time) that order a test's events.
#ifndef RENDEZVOUS_TESTING_TASKING_TEST_SUPPORT_H_
#define RENDEZVOUS_TESTING_TASKING_TEST_SUPPORT_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/tasking_types_pkg.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace rendezvous::tasking_testing {

// A task type whose body is given by the test, with three entries taking an int.
struct Fn_Task {
  static constexpr int Num_Entries = 3;
  std::function<void()> body;
  explicit Fn_Task(std::function<void()> b) : body(std::move(b)) {}
  void Body() { body(); }
};
using E1 = Tasking::Entry<1, int, Fn_Task>;
using E2 = Tasking::Entry<2, int, Fn_Task>;
using E3 = Tasking::Entry<3, int, Fn_Task>;

// Waits until `n` calls are queued on `entry` of `task`.
inline void Await_Queued(Tasking_Types_Pkg::Task_Obj_Header& task, int entry, int n) {
  while (Tasking_Interface::Entry_Count(&task, entry) < n) std::this_thread::yield();
}

// Waits until task T waits for the dependents of one of its masters.
inline void Await_Master_Waiting(Tasking_Types_Pkg::TCB_Type* T) {
  for (;;) {
    {
      Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
      if (T->Status == Tasking_Types_Pkg::Task_Status::Task_Wait) return;
    }
    std::this_thread::yield();
  }
}

// Keeps a task busy for a while, so that a missing wait would show.
inline void Spend_Time() {
  std::atomic<int> x{0};
  for (int i = 0; i < 200000; ++i) x.fetch_add(1, std::memory_order_relaxed);
}

// A list of events, appended by several tasks under a lock.
class Events {
 public:
  void Add(int e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<int> events_;
};

}  // namespace rendezvous::tasking_testing

#endif  // RENDEZVOUS_TESTING_TASKING_TEST_SUPPORT_H_
