// Waking ahead in calls in order (each call announces the call Coming_Reach() places further on,
// rendezvous::Tasking::Coming): the waiter's kWoken_Ahead state, and sweeps over arrays of tasks
// whose members end early, fail in an accept body, are stopped at a terminate alternative while
// woken ahead, or have terminated before the call that would announce them.
//
// The reach is forced (Testing_Force_Wake_Ahead) so that every run, on one CPU or many, takes
// the same wake-ahead paths; the suite is parameterised by it (0: no wake ahead at all, 1: the
// next callee itself, which races with the call, and farther). Run with --one-cpu (the second
// ctest registration) the whole process is first bound to one CPU, where no spin may run.
//
// Ordering is forced by states, never by time: "every worker asleep" is Runnable_Tasks() == 1
// (only the test's own thread runs), a sleeper is found by Wake_Ahead() itself succeeding, and a
// task's end by Is_Terminated.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/internal/task_waiter.h"
#include "rendezvous/internal/tasking_types_pkg.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/one_cpu_main.h"

namespace {

using rendezvous::Task_Waiter_Pkg::Task_Waiter;
using rendezvous::Tasking_Types_Pkg::Task_Obj_Header;
using rendezvous::Tasking_Types_Pkg::TCB_Type;

// ---- The waiter alone ----

// Wakes `w` ahead as soon as its owner sleeps; returns once it has.
void Wake_Ahead_Once_Asleep(Task_Waiter& w) {
  while (!w.Wake_Ahead()) sched_yield();
}

// An idle waiter, or one holding a permit, is not woken ahead, and the permit stays.
TEST(Wake_Ahead_Waiter, NoSleeperNoWake) {
  Task_Waiter w;
  EXPECT_FALSE(w.Wake_Ahead());
  w.Unpark();
  EXPECT_FALSE(w.Wake_Ahead());
  w.Park();  // returns at once: the permit survived the wake ahead
}

// A rendezvous wait woken ahead with its state still unready spins and sleeps again (the second
// wake ahead can only succeed once it sleeps again), and still ends on the real notification.
TEST(Wake_Ahead_Waiter, UnreadyWaitSleepsAgainThenEndsOnNotify) {
  Task_Waiter w;
  std::atomic<bool> ready{false};
  std::atomic<bool> returned{false};
  std::thread owner([&] {
    w.Wait_Until([&] { return ready.load(std::memory_order_seq_cst); });
    returned = true;
  });
  Wake_Ahead_Once_Asleep(w);
  Wake_Ahead_Once_Asleep(w);
  EXPECT_FALSE(returned.load());
  ready.store(true, std::memory_order_seq_cst);
  w.Notify();
  owner.join();
  EXPECT_TRUE(returned.load());
}

// A wait whose state became ready without a notification (a call accepted while its acceptor was
// being woken) ends on the wake ahead alone.
TEST(Wake_Ahead_Waiter, ReadyStateEndsTheWaitOnTheWakeAlone) {
  Task_Waiter w;
  std::atomic<bool> ready{false};
  const int runnable = Task_Waiter::Runnable_Tasks();
  std::thread owner([&] { w.Wait_Until([&] { return ready.load(std::memory_order_seq_cst); }); });
  while (Task_Waiter::Runnable_Tasks() >= runnable) sched_yield();  // the owner sleeps
  ready.store(true, std::memory_order_seq_cst);
  EXPECT_TRUE(w.Wake_Ahead());
  owner.join();
}

// A wake ahead is no permit: Park() woken ahead sleeps again and returns only on Unpark().
TEST(Wake_Ahead_Waiter, ParkIsNotEndedByAWakeAhead) {
  Task_Waiter w;
  std::atomic<bool> returned{false};
  std::thread owner([&] {
    w.Park();
    returned = true;
  });
  Wake_Ahead_Once_Asleep(w);
  Wake_Ahead_Once_Asleep(w);  // it went back to sleep: still inside Park
  EXPECT_FALSE(returned.load());
  w.Unpark();
  owner.join();
  EXPECT_TRUE(returned.load());
}

// ---- Sweeps over arrays of tasks ----

// What a worker does after its first call.
enum class Plan {
  Normal,          // accepts GET once, then ends
  Ends_After_Put,  // ends at once
  Fails_In_Put,    // its PUT body fails with DATA_ERROR, which ends the task too
  Server,          // loops over a selective accept of PUT and GET with a terminate alternative
};

struct Put_Params {
  int Value = 0;
  Plan Do = Plan::Normal;
  std::atomic<int>* Served = nullptr;  // counts the rendezvous of a Server
};
struct Get_Params {
  int Value = 0;
};

int Answer(int value) {
  return 3 * value + 1;
}

struct Sweep_Worker {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Put_Params, Sweep_Worker>;
  using GET = rendezvous::Tasking::Entry<2, Get_Params, Sweep_Worker>;
  int value = 0;
  std::atomic<int>* served = nullptr;
  void Body() {
    Plan plan = Plan::Normal;
    rendezvous::Tasking::Accept<PUT>([&](Put_Params& p) {
      plan = p.Do;
      value = p.Value;
      served = p.Served;
      if (plan == Plan::Fails_In_Put) throw rendezvous::errors::Data_Error("asked to fail");
    });
    if (plan == Plan::Ends_After_Put) return;
    if (plan == Plan::Server) {
      Serve();
      return;
    }
    rendezvous::Tasking::Accept<GET>([&](Get_Params& p) { p.Value = Answer(value); });
  }
  void Serve() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      select.Open<PUT>(0);
      select.Open<GET>(1);
      select.Or_Terminate();
      if (select.Wait() == 0) {
        select.Body<PUT>([&](Put_Params& p) { value = p.Value; });
      } else {
        select.Body<GET>([&](Get_Params& p) { p.Value = Answer(value); });
      }
      served->fetch_add(1, std::memory_order_relaxed);
    }
  }
};

// Every task of the test asleep in a wait (the test's own thread alone runs).
void Await_All_Asleep() {
  while (Task_Waiter::Runnable_Tasks() > 1) sched_yield();
}

void Await_Terminated(Task_Obj_Header& task) {
  while (!rendezvous::Tasking_Interface::Is_Terminated(&task)) sched_yield();
}

void Await_Sent(long want) {
  while (Task_Waiter::Wake_Ahead_Totals().Sent < want) sched_yield();
}

// What came of one call.
enum class Got { Value, Data_Error, Tasking_Error };

using Workers = rendezvous::Tasking::Task_Array<Sweep_Worker>;

// The call on element i of a sweep: announces the element the reach further on, then calls.
template <class E>
void Sweep_Call(Workers& workers, int i, typename E::Params& p) {
  const int reach = rendezvous::Tasking::Coming_Reach();
  if (reach > 0 && i + reach < workers.size()) rendezvous::Tasking::Coming(workers[i + reach]);
  rendezvous::Tasking::Call<E>(workers[i], p);
}

Got Put(Workers& workers, int i, int value, Plan plan, std::atomic<int>* served = nullptr) {
  Put_Params p{value, plan, served};
  try {
    Sweep_Call<Sweep_Worker::PUT>(workers, i, p);
  } catch (const rendezvous::errors::Data_Error&) {
    return Got::Data_Error;
  } catch (const rendezvous::errors::Tasking_Error&) {
    return Got::Tasking_Error;
  }
  return Got::Value;
}

Got Get(Workers& workers, int i, int* value) {
  Get_Params p;
  try {
    Sweep_Call<Sweep_Worker::GET>(workers, i, p);
  } catch (const rendezvous::errors::Tasking_Error&) {
    return Got::Tasking_Error;
  }
  *value = p.Value;
  return Got::Value;
}

class Sweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { rendezvous::Spin_Policy::Testing_Force_Wake_Ahead(GetParam()); }
  void TearDown() override { rendezvous::Spin_Policy::Testing_Force_Wake_Ahead(-1); }
  int Reach() const { return GetParam(); }
};

// Calls on a sweep's first two workers announce the workers Reach() places further on, not called
// yet, which sleep then: the two wakes are sent (each exactly once, by the acceptor of the call
// after the announcement, after its rendezvous), and the woken workers then take their calls as
// the others do.
TEST_P(Sweep, AnnouncementsWakeTheWorkersAheadAndTheyServe) {
  if (Reach() < 2) GTEST_SKIP() << "with a reach of 1 the task woken is the one called next";
  constexpr int n = 16;
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<Sweep_Worker> workers(master, n, "WORKER");
  Await_All_Asleep();
  const long sent = Task_Waiter::Wake_Ahead_Totals().Sent;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Put(workers, i, i, Plan::Normal), Got::Value);
  Await_Sent(sent + 2);
  for (int i = 2; i < n; ++i) ASSERT_EQ(Put(workers, i, i, Plan::Normal), Got::Value);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    int value = -1;
    ASSERT_EQ(Get(workers, i, &value), Got::Value);
    EXPECT_EQ(value, Answer(i));
  }
}

// A sweep over workers of which some end after their first call and one fails in it: the failure
// reaches the caller, the next calls go on, and the second sweep is refused exactly by the
// workers that have ended, while the calls before them announce them.
TEST_P(Sweep, WorkersThatEndOrFailAreRefusedAndTheRestServe) {
  constexpr int n = 20;
  auto plan_of = [](int i) {
    if (i == 7) return Plan::Fails_In_Put;
    return i % 5 == 2 ? Plan::Ends_After_Put : Plan::Normal;
  };
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<Sweep_Worker> workers(master, n, "WORKER");
  Await_All_Asleep();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Put(workers, i, i, plan_of(i)),
              plan_of(i) == Plan::Fails_In_Put ? Got::Data_Error : Got::Value);
  }
  for (int i = 0; i < n; ++i) {
    if (plan_of(i) != Plan::Normal) Await_Terminated(workers[i]);
  }
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    int value = -1;
    if (plan_of(i) == Plan::Normal) {
      ASSERT_EQ(Get(workers, i, &value), Got::Value);
      EXPECT_EQ(value, Answer(i));
    } else {
      EXPECT_EQ(Get(workers, i, &value), Got::Tasking_Error);
    }
  }
}

// Servers at a selective accept with a terminate alternative, swept over their first half only,
// so that the servers woken ahead past it are spinning or back asleep, uncalled, when the scope
// ends at once: every server is stopped, none ran a statement past its last call, and the scope
// is left.
TEST_P(Sweep, ServersWokenAheadAreStoppedAtTheirTerminateAlternative) {
  constexpr int n = 16;
  std::vector<std::atomic<int>> served(n);
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Sweep_Worker> servers(master, n, "SERVER");
    for (int i = 0; i < n; ++i) ASSERT_EQ(Put(servers, i, i, Plan::Server, &served[i]), Got::Value);
    Await_All_Asleep();
    for (int i = 0; i < n / 2; ++i) {
      int value = -1;
      ASSERT_EQ(Get(servers, i, &value), Got::Value);
      EXPECT_EQ(value, Answer(i));
    }
  }
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(served[i].load(), i < n / 2 ? 1 : 0);
  }
}

// A worker that has terminated is not woken on behalf of its task object: its block goes back
// to the pool and may hold another task by the time a call announces it. Here the worker Reach()
// places after the first ends at its first call; once it has terminated, the sweep's later calls
// announce it and no wake is sent for it. The second call on worker 0 orders the test after that
// worker's wake of whatever its first call's announcement left (that accept follows the end of
// the first rendezvous on the same task).
TEST_P(Sweep, TerminatedTaskIsNotWokenAhead) {
  if (Reach() == 0) GTEST_SKIP() << "no wake ahead at all";
  const int n = 2 * Reach() + 2;
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<Sweep_Worker> workers(master, n, "WORKER");
  const int ended = Reach();  // named by the call on worker 0
  ASSERT_EQ(Put(workers, ended, ended, Plan::Ends_After_Put), Got::Value);
  Await_Terminated(workers[ended]);
  Await_All_Asleep();
  const long sent = Task_Waiter::Wake_Ahead_Totals().Sent;
  ASSERT_EQ(Put(workers, 0, 0, Plan::Normal), Got::Value);
  int value = -1;
  ASSERT_EQ(Get(workers, 0, &value), Got::Value);
  EXPECT_EQ(value, Answer(0));
  EXPECT_EQ(Task_Waiter::Wake_Ahead_Totals().Sent, sent);
  master.Stop_Waiting_Dependents();  // the workers never called end at their first accept
}

// An announcement that no rendezvous takes is not lost: two announcements with no call between
// them have the second one wake the first announced task at once (by the caller), and the call
// that follows has its acceptor wake the second. Each announced worker is woken exactly once, and
// every worker then serves its calls.
TEST_P(Sweep, AnnouncementNoCallTookIsWokenByTheNextOne) {
  constexpr int n = 6;
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<Sweep_Worker> workers(master, n, "WORKER");
  Await_All_Asleep();
  const long sent = Task_Waiter::Wake_Ahead_Totals().Sent;
  rendezvous::Tasking::Coming(workers[4]);
  rendezvous::Tasking::Coming(workers[5]);
  Await_Sent(sent + 1);  // worker 4, by the second announcement
  Put_Params p{0, Plan::Normal, nullptr};
  rendezvous::Tasking::Call<Sweep_Worker::PUT>(workers[0], p);
  Await_Sent(sent + 2);  // worker 5, by worker 0 after its rendezvous
  for (int i = 1; i < n; ++i) ASSERT_EQ(Put(workers, i, i, Plan::Normal), Got::Value);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    int value = -1;
    ASSERT_EQ(Get(workers, i, &value), Got::Value);
    EXPECT_EQ(value, Answer(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Reach, Sweep, ::testing::Values(0, 1, 2, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Reach" + std::to_string(info.param);
                         });

}  // namespace

int main(int argc, char** argv) {
  return rendezvous::tasking_testing::Run_All_Tests(argc, argv);
}
