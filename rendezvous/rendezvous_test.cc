// Tasks, activation, entry calls, simple accepts and masters.
//
// Ordering in these tests comes from rendezvous, masters and queue counts (Entry_Count), never
// from sleeps: a test that needs "the call is queued" waits until the entry's count says so.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/task_life.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Array;
using rendezvous::tasking_testing::Await_Queued;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::E3;
using rendezvous::tasking_testing::Events;
using rendezvous::tasking_testing::Fn_Task;
using rendezvous::tasking_testing::Spend_Time;
using rendezvous::Tasking_Types_Pkg::Task_Obj_Header;

// ---- Entry calls and simple accepts ----

struct Params {
  int in;
  int out;
};
struct Doubler {
  static constexpr int Num_Entries = 1;
  using Twice = Entry<1, Params, Doubler>;
  void Body() {
    for (int i = 0; i < 3; ++i) Accept<Twice>([](Params& p) { p.out = 2 * p.in; });
  }
};

TEST(Rendezvous, ParametersGoInAndComeBackOut) {
  Master_Scope master;
  Task<Doubler> doubler(master, "DOUBLER");
  for (int i = 1; i <= 3; ++i) {
    Params p{i * 10, 0};
    Call<Doubler::Twice>(doubler, p);
    EXPECT_EQ(p.out, i * 20) << "call " << i;
  }
}

// Interleaving forced: the call is queued before the acceptor reaches its accept of E1.
TEST(Rendezvous, CallQueuedBeforeTheAcceptIsTakenByIt) {
  Events events;
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    Accept<E2>([&](int&) { events.Add(2); });  // held here until the call of E1 is queued
    Accept<E1>([&](int& v) { events.Add(v); });
  });
  Task<Fn_Task> caller(master, "CALLER", [&] {
    int v = 1;
    Call<E1>(acceptor, v);
    events.Add(10);
  });
  Await_Queued(acceptor, 1, 1);
  int go = 0;
  Call<E2>(acceptor, go);
  master.Complete();
  EXPECT_EQ(events.Get(), (std::vector<int>{2, 1, 10}));
}

// Interleaving forced: two calls of E1 queue in a known order while the acceptor waits at E2.
TEST(Rendezvous, CallersOfOneEntryAreServedInCallOrder) {
  Events events;
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    Accept<E2>([](int&) {});
    Accept<E1>([&](int& v) { events.Add(v); });
    Accept<E1>([&](int& v) { events.Add(v); });
  });
  auto caller_of = [&](int id) {
    return [&acceptor, id] {
      int v = id;
      Call<E1>(acceptor, v);
    };
  };
  Task<Fn_Task> first(master, "FIRST", caller_of(1));
  Await_Queued(acceptor, 1, 1);
  Task<Fn_Task> second(master, "SECOND", caller_of(2));
  Await_Queued(acceptor, 1, 2);
  int go = 0;
  Call<E2>(acceptor, go);
  master.Complete();
  EXPECT_EQ(events.Get(), (std::vector<int>{1, 2}));
}

// A call of E1 waits while the acceptor is at an accept of E2, which a later call satisfies.
TEST(Rendezvous, CallOnAnotherEntryStaysQueued) {
  Events events;
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    Accept<E2>([&](int& v) { events.Add(v); });
    Accept<E1>([&](int& v) { events.Add(v); });
  });
  Task<Fn_Task> caller(master, "CALLER", [&] {
    int v = 1;
    Call<E1>(acceptor, v);
  });
  Await_Queued(acceptor, 1, 1);
  EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&acceptor.Object(), 1), 1);
  int v = 2;
  Call<E2>(acceptor, v);
  master.Complete();
  EXPECT_EQ(events.Get(), (std::vector<int>{2, 1}));
}

// Interleaving forced: the outer caller is held while the acceptor serves an inner call.
TEST(Rendezvous, NestedAcceptServesTheInnerCallFirst) {
  Events events;
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    Accept<E1>([&](int& outer) {
      Accept<E2>([&](int& inner) {
        inner += outer;
        events.Add(inner);
      });
      outer = -outer;
    });
  });
  Task<Fn_Task> inner_caller(master, "INNER", [&] {
    int v = 100;
    Call<E2>(acceptor, v);
    events.Add(v);
  });
  int outer = 5;
  Call<E1>(acceptor, outer);
  EXPECT_EQ(outer, -5);
  master.Complete();
  EXPECT_EQ(events.Get().front(), 105);
  EXPECT_EQ(events.Get().size(), 2u);
}

TEST(Rendezvous, ErrorInAcceptBodyReachesCallerAndAcceptor) {
  std::atomic<bool> acceptor_saw{false};
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    try {
      Accept<E1>([](int&) { throw rendezvous::errors::Constraint_Error("in the body"); });
    } catch (const rendezvous::errors::Constraint_Error& e) {
      acceptor_saw = e.Message() == "in the body";
    }
    Accept<E1>([](int& v) { v = 7; });  // the acceptor goes on normally
  });
  int v = 0;
  try {
    Call<E1>(acceptor, v);
    ADD_FAILURE() << "the call returned normally";
  } catch (const rendezvous::errors::Constraint_Error& e) {
    EXPECT_EQ(e.Message(), "in the body");
  }
  Call<E1>(acceptor, v);
  EXPECT_EQ(v, 7);
  master.Complete();
  EXPECT_TRUE(acceptor_saw);
}

// A foreign exception in an accept body travels as the project's error kind on both sides.
TEST(Rendezvous, StorageExhaustedInAcceptBodyIsStorageErrorOnBothSides) {
  std::atomic<bool> acceptor_saw{false};
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    try {
      Accept<E1>([](int&) { throw std::bad_alloc(); });
    } catch (const rendezvous::errors::Storage_Error&) {
      acceptor_saw = true;
    }
  });
  int v = 0;
  EXPECT_THROW(Call<E1>(acceptor, v), rendezvous::errors::Storage_Error);
  master.Complete();
  EXPECT_TRUE(acceptor_saw);
}

TEST(Rendezvous, EntryNumberOutsideTheTaskIsConstraintError) {
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [] { Accept<E1>([](int&) {}); });
  int v = 0;
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&acceptor.Object(), &v, 4),
               rendezvous::errors::Constraint_Error);
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&acceptor.Object(), &v, 0),
               rendezvous::errors::Constraint_Error);
  Call<E1>(acceptor, v);
}

// Interleaving forced: one task calls its sibling only after the scope's end has begun
// (the main task has left its statements); the sibling's task object is still valid.
TEST(Rendezvous, SiblingsCallEachOtherWhileTheMasterCompletes) {
  std::atomic<int> reply{0};
  {
    Master_Scope master;
    Task<Fn_Task> b(master, "B", [] { Accept<E1>([](int& v) { v = 9; }); });
    Task<Fn_Task> a(master, "A", [&] {
      Accept<E1>([](int&) {});
      int v = 0;
      Call<E1>(b, v);
      reply = v;
    });
    int v = 0;
    Call<E1>(a, v);
  }
  EXPECT_EQ(reply.load(), 9);
}

// ---- Completion of the callee ----

TEST(Completion, CallOnTerminatedTaskIsTaskingErrorAndChangesNothing) {
  Master_Scope master;
  Task<Fn_Task> done(master, "DONE", [] {});
  while (!rendezvous::Tasking_Interface::Is_Terminated(&done.Object())) std::this_thread::yield();
  int v = 3;
  EXPECT_THROW(Call<E1>(done, v), rendezvous::errors::Tasking_Error);
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(rendezvous::Tasking_Interface::Is_Callable(&done.Object()));
}

// Calls queued on a task that ends without accepting them, and a call in rendezvous with a task
// whose body fails inside a nested accept... each caller gets TASKING_ERROR.
TEST(Completion, QueuedCallsCompleteWithTaskingError) {
  std::atomic<int> tasking_errors{0};
  Master_Scope master;
  Task<Fn_Task> callee(master, "CALLEE", [] {
    Accept<E3>([](int&) {});  // released by the main task once four calls are queued
  });
  auto caller_on = [&](int entry) {
    return [&, entry] {
      int v = 0;
      try {
        rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&callee.Object(), &v, entry);
      } catch (const rendezvous::errors::Tasking_Error&) {
        tasking_errors++;
      }
    };
  };
  Task<Fn_Task> c1(master, "C1", caller_on(2));
  Task<Fn_Task> c2(master, "C2", caller_on(1));
  Task<Fn_Task> c3(master, "C3", caller_on(1));
  Task<Fn_Task> c4(master, "C4", caller_on(2));
  Await_Queued(callee, 1, 2);
  Await_Queued(callee, 2, 2);
  int go = 0;
  Call<E3>(callee, go);
  master.Complete();
  EXPECT_EQ(tasking_errors.load(), 4);
}

// A task body that fails inside an accept body's nested accept: the outer caller, in
// rendezvous, gets TASKING_ERROR when the task completes; the inner caller gets the error.
TEST(Completion, ErrorLeavingTaskBodyIsSilentAndEndsItsRendezvous) {
  std::atomic<bool> outer_got_tasking_error{false};
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [] {
    // Rendezvous with the outer caller stays open while the error leaves the body through the
    // inner accept... the inner caller sees the error, the outer one TASKING_ERROR.
    void* outer = rendezvous::Tasking_Interface::RTS_Simple_Accept(1);
    (void)outer;
    Accept<E2>([](int&) { throw rendezvous::errors::Data_Error(); });
  });
  Task<Fn_Task> outer(master, "OUTER", [&] {
    int v = 0;
    try {
      Call<E1>(server, v);
    } catch (const rendezvous::errors::Tasking_Error&) {
      outer_got_tasking_error = true;
    }
  });
  int v = 0;
  EXPECT_THROW(Call<E2>(server, v), rendezvous::errors::Data_Error);
  master.Complete();
  EXPECT_TRUE(outer_got_tasking_error);
  EXPECT_THROW(Call<E1>(server, v), rendezvous::errors::Tasking_Error);
}

// ---- Several calls queued on one entry ----
//
// Three calls of E1 and one of E3 wait while the acceptor serves the first of E1, and a fourth
// call of E1 comes during that rendezvous. The cases check that the calls left count as queued,
// keep their order ahead of the later call through accepts of E1, of E3 and selective accepts of
// both (in either statement order), and are refused with TASKING_ERROR when the body ends.

enum class After_First { Accept_E1_Thrice, Accept_E3_First, Select_E1_Or_E3, Select_E3_Or_E1, End };

struct Queued_Case {
  const char* name;
  After_First then;
  std::vector<int> want_served;  // the callers' values, in the order their bodies ran
  int want_refused;              // calls that got TASKING_ERROR
};

// Interleaving forced: calls 1, 2 and 3 of E1 and call 30 of E3 are queued before the first
// accept of E1 (the E2 gate holds the acceptor); call 4 of E1 is queued while call 1 is in
// rendezvous.
void Run_Queued_Case(const Queued_Case& c) {
  Events served;
  std::atomic<int> refused{0}, count_at_first{-1}, e3_count_at_first{-1};
  std::atomic<bool> in_first{false};
  Task_Obj_Header* self = nullptr;  // written before the gate opens, read by the acceptor after
  auto accept_e1 = [&] { Accept<E1>([&](int& v) { served.Add(v); }); };
  auto accept_e3 = [&] { Accept<E3>([&](int& v) { served.Add(v); }); };
  auto select = [&](bool e1_first) {
    rendezvous::Tasking::Selective_Accept s(2);
    s.Open<E1>(e1_first ? 0 : 1);
    s.Open<E3>(e1_first ? 1 : 0);
    const int alt = s.Wait();
    if (alt == (e1_first ? 0 : 1)) s.Body<E1>([&](int& v) { served.Add(v); });
    if (alt == (e1_first ? 1 : 0)) s.Body<E3>([&](int& v) { served.Add(v); });
  };
  Master_Scope master;
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
    Accept<E2>([](int&) {});
    Accept<E1>([&](int& v) {
      served.Add(v);
      count_at_first = rendezvous::Tasking_Interface::Entry_Count(self, 1);
      e3_count_at_first = rendezvous::Tasking_Interface::Entry_Count(self, 3);
      in_first = true;
      Await_Queued(*self, 1, 3);  // call 4 queued behind calls 2 and 3
    });
    switch (c.then) {
      case After_First::Accept_E1_Thrice:
        for (int i = 0; i < 3; ++i) accept_e1();
        accept_e3();
        break;
      case After_First::Accept_E3_First:
        accept_e3();
        for (int i = 0; i < 3; ++i) accept_e1();
        break;
      case After_First::Select_E1_Or_E3:
      case After_First::Select_E3_Or_E1:
        select(c.then == After_First::Select_E1_Or_E3);
        for (int i = 0; i < 3; ++i) select(true);
        break;
      case After_First::End:
        break;
    }
  });
  auto caller = [&](int entry, int v) {
    return [&, entry, v] {
      if (v == 4) {
        while (!in_first) std::this_thread::yield();
      }
      int p = v;
      try {
        rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&acceptor.Object(), &p, entry);
      } catch (const rendezvous::errors::Tasking_Error&) {
        refused++;
      }
    };
  };
  self = &acceptor.Object();
  Task<Fn_Task> c1(master, "C1", caller(1, 1));
  Await_Queued(acceptor, 1, 1);
  Task<Fn_Task> c2(master, "C2", caller(1, 2));
  Await_Queued(acceptor, 1, 2);
  Task<Fn_Task> c3(master, "C3", caller(1, 3));
  Await_Queued(acceptor, 1, 3);
  Task<Fn_Task> c30(master, "C30", caller(3, 30));
  Await_Queued(acceptor, 3, 1);
  Task<Fn_Task> c4(master, "C4", caller(1, 4));
  int go = 0;
  Call<E2>(acceptor, go);
  master.Complete();
  EXPECT_EQ(count_at_first.load(), 2);
  EXPECT_EQ(e3_count_at_first.load(), 1);
  EXPECT_EQ(served.Get(), c.want_served);
  EXPECT_EQ(refused.load(), c.want_refused);
}

TEST(QueuedCalls, KeepTheirCountAndOrderThroughAcceptsOfEitherEntry) {
  const Queued_Case cases[] = {
      {"the same entry again", After_First::Accept_E1_Thrice, {1, 2, 3, 4, 30}, 0},
      {"another entry first", After_First::Accept_E3_First, {1, 30, 2, 3, 4}, 0},
      {"selective, E1 first", After_First::Select_E1_Or_E3, {1, 2, 3, 4, 30}, 0},
      {"selective, E3 first", After_First::Select_E3_Or_E1, {1, 30, 2, 3, 4}, 0},
      {"the body ends", After_First::End, {1}, 4},
  };
  for (const Queued_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run_Queued_Case(c);
  }
}

// ---- Task objects of released tasks ----

TEST(TaskObject, ReleasedTaskRaisesTaskingErrorEvenWhenItsBlockIsReused) {
  Task_Obj_Header old;
  {
    Master_Scope master;
    Task<Fn_Task> t(master, "OLD", [] { Accept<E1>([](int&) {}); });
    old = t.Object();
    int v = 0;
    Call<E1>(t, v);
  }
  while (!rendezvous::TCB_Pool::Testing_Is_In_Pool(old.TCB)) std::this_thread::yield();
  // Tasks kept waiting take blocks from the pool until one of them gets the old block.
  Master_Scope master;
  Task_Obj_Header reused{};
  std::vector<std::unique_ptr<Task<Fn_Task>>> keep;
  for (int i = 0; i < 10000 && reused.TCB == nullptr; ++i) {
    keep.push_back(std::make_unique<Task<Fn_Task>>(master, "NEW", [] { Accept<E1>([](int&) {}); }));
    if (keep.back()->Object().TCB == old.TCB) reused = keep.back()->Object();
  }
  ASSERT_NE(reused.TCB, nullptr) << "the old control block was never reused";
  EXPECT_NE(reused.Generation, old.Generation);
  int v = 0;
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&old, &v, 1),
               rendezvous::errors::Tasking_Error);
  EXPECT_FALSE(rendezvous::Tasking_Interface::Is_Callable(&old));
  EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&old));
  EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Callable(&reused));
  rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&reused, &v,
                                                     1);  // the new task is served normally
  master.Stop_Waiting_Dependents();
}

// ---- Activation ----

struct Counting_Task {
  static constexpr int Num_Entries = 0;
  static inline std::atomic<int> elaborated{0};
  static inline std::atomic<int> ran{0};
  void Elaborate() { elaborated++; }
  void Body() { ran++; }
};

TEST(Activation, ReturnsOnlyWhenEveryTaskHasReported) {
  Counting_Task::elaborated = 0;
  Master_Scope master;
  Task_Array<Counting_Task> tasks(master, 50, "COUNTING");
  EXPECT_EQ(Counting_Task::elaborated.load(), 50);
  EXPECT_EQ(tasks.size(), 50);
}

TEST(Activation, EmptyArrayActivatesAndCompletesAtOnce) {
  Master_Scope master;
  Task_Array<Counting_Task> none(master, 0, "NONE");
  Task_Array<Counting_Task> negative(master, -3, "NONE");
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(negative.size(), 0);
  master.Complete();
}

struct Failing_Declarations {
  using SET = Entry<1, int, Failing_Declarations>;
  static constexpr int Num_Entries = 1;
  bool fail;
  std::atomic<int>* ran;
  Failing_Declarations(bool f, std::atomic<int>* r) : fail(f), ran(r) {}
  void Elaborate() {
    if (fail) throw rendezvous::errors::Constraint_Error("in a declaration");
  }
  void Body() {
    (*ran)++;
    Accept<SET>([](int& v) { v = 42; });
  }
};

TEST(Activation, TaskFailingBeforeItsReportIsTaskingErrorOthersRunOn) {
  std::atomic<int> ran{0};
  Master_Scope master;
  rendezvous::Tasking::Activation_Group group;
  Task<Failing_Declarations> good(master, group, "GOOD", false, &ran);
  Task<Failing_Declarations> bad(master, group, "BAD", true, &ran);
  EXPECT_THROW(group.Activate(), rendezvous::errors::Tasking_Error);
  int v = 0;
  Call<Failing_Declarations::SET>(good, v);  // the other task of the list runs on normally
  EXPECT_EQ(v, 42);
  master.Complete();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_THROW(Call<Failing_Declarations::SET>(bad, v), rendezvous::errors::Tasking_Error);
}

void Mark_Ran(void*, void* link) {
  rendezvous::Tasking_Interface::RTS_Activation_Succeeded();
  static_cast<std::atomic<int>*>(link)->fetch_add(1);
}

TEST(Activation, BodyNotElaboratedIsProgramErrorAndNoTaskStarts) {
  std::atomic<int> ran{0};
  const bool not_elaborated = false;
  const bool elaborated = true;
  rendezvous::Tasking_Types_Pkg::Master_Record M;
  rendezvous::Tasking_Interface::RTS_Init_Master(&M, false);
  rendezvous::Tasking_Types_Pkg::Activation_List list;
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
  Task_Obj_Header a, b;
  rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(0, &list, &M, &Mark_Ran, &ran, &a, 0,
                                                               &elaborated, 0, "A");
  rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(0, &list, &M, &Mark_Ran, &ran, &b, 0,
                                                               &not_elaborated, 0, "B");
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Activate_Tasks(&list),
               rendezvous::errors::Program_Error);
  EXPECT_FALSE(rendezvous::Tasking_Interface::Is_Terminated(&a));
  rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&M);  // releases both without running them
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&a));
  EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&b));
}

// Joins every task thread; the tasks of earlier tests have all terminated, so each of their
// threads ends and comes to the pool.
void Join_All_Task_Threads() {
  while (rendezvous::TCB_Pool::Testing_Unjoined_Threads() > 0) {
    rendezvous::TCB_Pool::Testing_Join_Released_Threads();
    std::this_thread::yield();
  }
}

TEST(Activation, NoThreadOrControlBlockIsStorageErrorEarlierTasksNeverRun) {
  struct Case {
    const char* what;
    void (*fail_at)(int n);
  };
  const Case cases[] = {
      {"thread", &rendezvous::Task_Life::Testing_Fail_Thread_Creation},
      {"control block", &rendezvous::TCB_Pool::Testing_Fail_Block_Allocation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counting_Task::elaborated = 0;
    Counting_Task::ran = 0;
    Join_All_Task_Threads();
    {
      Master_Scope master;
      c.fail_at(4);  // the 4th creation fails
      EXPECT_THROW(Task_Array<Counting_Task>(master, 10, "COUNTING"),
                   rendezvous::errors::Storage_Error);
      EXPECT_EQ(rendezvous::TCB_Pool::Testing_Unjoined_Threads(),
                3);  // three threads wait to start
    }
    // Released by the master: their threads end (they can be joined) without running the body.
    Join_All_Task_Threads();
    EXPECT_EQ(Counting_Task::elaborated.load(), 0);
    EXPECT_EQ(Counting_Task::ran.load(), 0);
  }
}

// ---- Masters ----

TEST(Masters, ScopeEndWaitsForItsTasks) {
  std::atomic<bool> finished{false};
  {
    Master_Scope master;
    Task<Fn_Task> t(master, "WORKER", [&] {
      Accept<E1>([](int&) {});
      Spend_Time();
      finished = true;
    });
    int v = 0;
    Call<E1>(t, v);
  }
  EXPECT_TRUE(finished);
}

TEST(Masters, ErrorTowardAHandlerWaitsForTheScopesTasksFirst) {
  std::atomic<bool> finished{false};
  try {
    Master_Scope outer;
    {
      Master_Scope inner;
      Task<Fn_Task> t(inner, "WORKER", [&] {
        Accept<E1>([](int&) {});
        Spend_Time();
        finished = true;
      });
      int v = 0;
      Call<E1>(t, v);
      throw rendezvous::errors::Data_Error("leaving");
    }
  } catch (const rendezvous::errors::Data_Error& e) {
    EXPECT_TRUE(finished) << "the handler ran before the scope's task had terminated";
    EXPECT_EQ(e.Message(), "leaving");
  }
  EXPECT_EQ(rendezvous::Tasking_Interface::Self()->Innermost_Submaster,
            rendezvous::Master_Pkg::Default_Master());
}

TEST(Masters, FinalizeAndPopCompletesInnerMastersLeftOpen) {
  std::atomic<int> finished{0};
  Fn_Task state([&] {
    Spend_Time();
    finished++;
  });
  rendezvous::Tasking_Types_Pkg::Master_Record outer, inner;
  rendezvous::Tasking_Interface::RTS_Init_Master(&outer, false);
  rendezvous::Tasking_Interface::RTS_Init_Master(&outer,
                                                 false);  // already innermost: nothing happens
  EXPECT_EQ(outer.Enclosing_Master, rendezvous::Master_Pkg::Default_Master());
  rendezvous::Tasking_Interface::RTS_Init_Master(&inner, false);
  rendezvous::Tasking_Types_Pkg::Activation_List list;
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
  Task_Obj_Header t;
  rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(
      3, &list, &inner, &rendezvous::Tasking::internal::Task_Code_Of<Fn_Task>, &state, &t, 0,
      &rendezvous::Tasking::internal::kBody_Elaborated, 0, "T");
  rendezvous::Tasking_Interface::RTS_Activate_Tasks(&list);
  rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&outer);  // completes inner, then outer
  EXPECT_EQ(finished.load(), 1);
  EXPECT_FALSE(inner.Is_Open);
  EXPECT_FALSE(outer.Is_Open);
  EXPECT_EQ(rendezvous::Tasking_Interface::Self()->Innermost_Submaster,
            rendezvous::Master_Pkg::Default_Master());
}

TEST(Masters, ErrorInFinalisationIsProgramErrorAndTheMasterIsLeft) {
  rendezvous::Tasking_Types_Pkg::Master_Record M;
  rendezvous::Tasking_Interface::RTS_Init_Master(&M, false);
  bool second_ran = false;
  rendezvous::Tasking_Types_Pkg::Finalization_Rec failing{
      [](void*) { throw rendezvous::errors::Data_Error(); }, nullptr};
  rendezvous::Tasking_Types_Pkg::Finalization_Rec other{
      [](void* b) { *static_cast<bool*>(b) = true; }, &second_ran};
  rendezvous::Master_Pkg::Register_Finalization(&M, &other);
  rendezvous::Master_Pkg::Register_Finalization(&M, &failing);
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&M),
               rendezvous::errors::Program_Error);
  EXPECT_TRUE(second_ran);
  EXPECT_FALSE(M.Is_Open);
  EXPECT_EQ(rendezvous::Tasking_Interface::Self()->Innermost_Submaster,
            rendezvous::Master_Pkg::Default_Master());
}

TEST(Masters, TaskCreatedInAClosedMasterIsProgramError) {
  rendezvous::Tasking_Types_Pkg::Master_Record M;
  rendezvous::Tasking_Interface::RTS_Init_Master(&M, false);
  rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&M);
  rendezvous::Tasking_Types_Pkg::Activation_List list;
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
  Task_Obj_Header t;
  std::atomic<int> ran{0};
  EXPECT_THROW(rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(
                   0, &list, &M, &Mark_Ran, &ran, &t, 0, nullptr, 0, "T"),
               rendezvous::errors::Program_Error);
}

// ---- Stopping dependents that wait at an accept nobody will call ----

struct Stoppable_Worker {
  using GO = Entry<1, int, Stoppable_Worker>;
  static constexpr int Num_Entries = 2;
  static inline std::atomic<int> reached{0};
  static inline std::atomic<int> after_accept{0};
  void Body() {
    reached++;
    Accept<GO>([](int&) {});
    after_accept++;
  }
};

TEST(Masters, StopWaitingDependentsEndsThemWithoutAnotherStatement) {
  Stoppable_Worker::reached = 0;
  Stoppable_Worker::after_accept = 0;
  {
    Master_Scope master;
    Task_Array<Stoppable_Worker> workers(master, 20, "KVOREN.PARCIALNI_SOUCIN");
    int v = 0;
    Call<Stoppable_Worker::GO>(workers[0], v);  // one worker is served and ends normally
    master.Stop_Waiting_Dependents();
    EXPECT_THROW(Call<Stoppable_Worker::GO>(workers[1], v), rendezvous::errors::Tasking_Error);
  }
  EXPECT_EQ(Stoppable_Worker::after_accept.load(), 1);
}

// A dependent waiting as terminable at a selective accept is stopped the same way, while the
// master's scope goes on (its master is not at its end yet).
TEST(Masters, StopWaitingDependentsStopsATerminableServerToo) {
  std::atomic<int> served{0}, after_loop{0};
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    for (;;) {
      rendezvous::Tasking::Selective_Accept s(2);
      s.Open<E1>(0);
      s.Or_Terminate();
      s.Wait();
      s.Body<E1>([](int&) {});
      served++;
    }
    after_loop++;
  });
  int v = 0;
  Call<E1>(server, v);
  master.Stop_Waiting_Dependents();
  while (!rendezvous::Tasking_Interface::Is_Terminated(&server.Object())) std::this_thread::yield();
  EXPECT_THROW(Call<E1>(server, v), rendezvous::errors::Tasking_Error);
  master.Complete();
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(after_loop.load(), 0);
}

// Interleaving forced: the worker is held as a caller in a rendezvous (not at an accept) when
// the stop is requested; it stops at the accept it reaches afterwards.
TEST(Masters, StopRequestWaitsForTheNextAccept) {
  std::atomic<int> reached{0}, after_accept{0};
  Master_Scope outer;
  Task<Fn_Task> gate(outer, "GATE", [] {
    Accept<E1>([](int&) { Accept<E2>([](int&) {}); });  // holds its caller until E2 comes
  });
  {
    Master_Scope inner;
    Task<Fn_Task> worker(inner, "WORKER", [&] {
      int v = 0;
      Call<E1>(gate, v);
      reached++;
      Accept<E1>([](int&) {});
      after_accept++;
    });
    inner.Stop_Waiting_Dependents();  // the worker is not at an accept now
    int v = 0;
    Call<E2>(gate, v);  // lets the worker go on to its accept
  }
  EXPECT_EQ(reached.load(), 1);
  EXPECT_EQ(after_accept.load(), 0);
}

}  // namespace
