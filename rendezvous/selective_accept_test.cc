// The selective accept: the choice, guards, the terminate alternative and master completion.
//
// Ordering comes from rendezvous, queue counts (Entry_Count) and the master's own state
// (its task waiting in Wait_For_Dependents), never from sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/tasking_types_pkg.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Ref;
using rendezvous::Tasking_Types_Pkg::Task_Obj_Header;
using rendezvous::Tasking_Types_Pkg::Task_Status;
using TCB_Type = rendezvous::Tasking_Types_Pkg::TCB_Type;
using rendezvous::tasking_testing::Await_Master_Waiting;
using rendezvous::tasking_testing::Await_Queued;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::E3;
using rendezvous::tasking_testing::Events;
using rendezvous::tasking_testing::Fn_Task;

// One selective accept over E1 (alternative 0) and E2 (alternative 1), each open when its guard
// holds, with a terminate alternative when `terminate`. Records the alternative taken and adds
// its parameter to `sum`.
int Select_Once(bool open1, bool open2, bool terminate, Events& events) {
  Selective_Accept s(3);
  if (open1) s.Open<E1>(0);
  if (open2) s.Open<E2>(1);
  if (terminate) s.Or_Terminate();
  const int alt = s.Wait();
  events.Add(alt);
  if (alt == 0) s.Body<E1>([](int& v) { v += 1; });
  if (alt == 1) s.Body<E2>([](int& v) { v += 2; });
  return alt;
}

// A caller task that calls `entry` of `callee` once with 0 and records the reply.
std::function<void()> Caller_Of(Task_Obj_Header& callee, int entry, Events& replies) {
  return [&callee, entry, &replies] {
    int v = 0;
    rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&callee, &v, entry);
    replies.Add(v);
  };
}

// ---- The choice ----

// Interleaving forced: E2 is called first, then E1, both queued before the server's select.
TEST(SelectChoice, FirstOpenAlternativeInStatementOrderWinsOverArrivalOrder) {
  Events taken, replies;
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    Accept<E3>([](int&) {});
    Select_Once(true, true, false, taken);
    Select_Once(true, true, false, taken);
  });
  Task<Fn_Task> second(master, "CALLS_E2", Caller_Of(server, 2, replies));
  Await_Queued(server, 2, 1);
  Task<Fn_Task> first(master, "CALLS_E1", Caller_Of(server, 1, replies));
  Await_Queued(server, 1, 1);
  int go = 0;
  Call<E3>(server, go);
  master.Complete();
  EXPECT_EQ(taken.Get(), (std::vector<int>{0, 1}));
}

TEST(SelectChoice, OnlyTheSecondEntryHasACallerItIsAcceptedAtOnce) {
  Events taken, replies;
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    Accept<E3>([](int&) {});
    Select_Once(true, true, false, taken);
  });
  Task<Fn_Task> caller(master, "CALLS_E2", Caller_Of(server, 2, replies));
  Await_Queued(server, 2, 1);
  int go = 0;
  Call<E3>(server, go);
  master.Complete();
  EXPECT_EQ(taken.Get(), (std::vector<int>{1}));
  EXPECT_EQ(replies.Get(), (std::vector<int>{2}));
}

TEST(SelectChoice, CallArrivingDuringTheWaitIsAcceptedOnItsAlternative) {
  Events taken;
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    Select_Once(true, true, false, taken);
    Select_Once(true, true, false, taken);
  });
  int v = 0;
  Call<E2>(server, v);
  EXPECT_EQ(v, 2);
  Call<E1>(server, v);
  EXPECT_EQ(v, 3);
  master.Complete();
  EXPECT_EQ(taken.Get(), (std::vector<int>{1, 0}));
}

// ---- Guards ----

// Interleaving forced: a call of E1 is queued while E1's guard is closed; E2 opens it.
TEST(SelectGuards, CallOnAClosedAlternativeWaitsUntilAnExecutionOpensIt) {
  Events taken, replies;
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    bool open1 = false;
    for (int i = 0; i < 2; ++i) {
      if (Select_Once(open1, true, false, taken) == 1) open1 = true;
    }
  });
  Task<Fn_Task> caller(master, "CALLS_E1", Caller_Of(server, 1, replies));
  Await_Queued(server, 1, 1);
  int v = 0;
  Call<E2>(server, v);  // taken although E1's call came first: its alternative is closed
  master.Complete();
  EXPECT_EQ(taken.Get(), (std::vector<int>{1, 0}));
  EXPECT_EQ(replies.Get(), (std::vector<int>{1}));
}

TEST(SelectGuards, NothingOpenIsProgramErrorAndTheQueuedCallStays) {
  std::atomic<bool> program_error{false};
  Events taken, replies;
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    Accept<E3>([](int&) {});
    try {
      Select_Once(false, false, false, taken);
    } catch (const rendezvous::errors::Program_Error&) {
      program_error = true;
    }
    Select_Once(true, false, false, taken);
  });
  Task<Fn_Task> caller(master, "CALLS_E1", Caller_Of(server, 1, replies));
  Await_Queued(server, 1, 1);
  int go = 0;
  Call<E3>(server, go);
  master.Complete();
  EXPECT_TRUE(program_error);
  EXPECT_EQ(taken.Get(), (std::vector<int>{0}));
  EXPECT_EQ(replies.Get(), (std::vector<int>{1}));
}

TEST(SelectGuards, ErrorInTheChosenBodyReachesCallerAndServer) {
  std::atomic<bool> server_saw{false};
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [&] {
    Selective_Accept s(2);
    s.Open<E1>(0);
    s.Or_Terminate();
    s.Wait();
    try {
      s.Body<E1>([](int&) { throw rendezvous::errors::Constraint_Error("push on a full stack"); });
    } catch (const rendezvous::errors::Constraint_Error&) {
      server_saw = true;
    }
  });
  int v = 0;
  EXPECT_THROW(Call<E1>(server, v), rendezvous::errors::Constraint_Error);
  master.Complete();
  EXPECT_TRUE(server_saw);
}

// ---- The terminate alternative ----

// A bounded server like the stack program's: push (E1) while not full, pop (E2) while not
// empty, terminate. Counts the executions and what ran after its loop.
struct Stack_Server {
  static constexpr int Num_Entries = 2;
  using PUSH = Entry<1, int, Stack_Server>;
  using POP = Entry<2, int, Stack_Server>;
  std::atomic<int>* executions;
  std::atomic<int>* after_loop;
  int size;
  std::vector<int> s;
  Stack_Server(std::atomic<int>* e, std::atomic<int>* a, int capacity)
      : executions(e), after_loop(a), size(capacity), s(static_cast<std::size_t>(capacity) + 1) {}
  void Body() {
    int sp = 0;
    for (;;) {
      Selective_Accept select(3);
      if (sp < size) select.Open<PUSH>(0);
      if (sp > 0) select.Open<POP>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUSH>([&](int& x) { s[static_cast<std::size_t>(++sp)] = x; });
          break;
        case 1:
          select.Body<POP>([&](int& x) { x = s[static_cast<std::size_t>(sp--)]; });
          break;
      }
      (*executions)++;
    }
    (*after_loop)++;  // never: the loop is left only through the terminate alternative
  }
};

TEST(SelectTerminate, ServerWaitingWithNoCallIsStoppedAtTheMastersEnd) {
  std::atomic<int> executions{0}, after_loop{0};
  {
    Master_Scope master;
    Task<Stack_Server> stack(master, "MAIN.STACKC.ZASOBNIK", &executions, &after_loop, 100);
    int x = 'B';
    Call<Stack_Server::PUSH>(stack, x);
    x = 'A';
    Call<Stack_Server::PUSH>(stack, x);
    Call<Stack_Server::POP>(stack, x);
    EXPECT_EQ(x, 'A');
    Call<Stack_Server::POP>(stack, x);
    EXPECT_EQ(x, 'B');
  }
  EXPECT_EQ(executions.load(), 4);
  EXPECT_EQ(after_loop.load(), 0);
}

TEST(SelectTerminate, ClosedGuardsQueueCallsWhileTheServerWaitsAsTerminable) {
  std::atomic<int> executions{0}, after_loop{0};
  Events replies;
  Master_Scope outer;
  std::unique_ptr<Task<Fn_Task>> popper;
  {
    Master_Scope master;
    // Capacity 1, empty: only PUSH is open, so the pop waits for a push.
    Task<Stack_Server> stack(master, "STACK", &executions, &after_loop, 1);
    popper = std::make_unique<Task<Fn_Task>>(outer, "POPPER", Caller_Of(stack, 2, replies));
    Await_Queued(stack, 2, 1);
    int x = 7;
    Call<Stack_Server::PUSH>(stack, x);  // now full: only POP is open, and the queued pop is taken
  }
  outer.Complete();
  EXPECT_EQ(replies.Get(), (std::vector<int>{7}));
  EXPECT_EQ(executions.load(), 2);
  EXPECT_EQ(after_loop.load(), 0);
}

TEST(SelectTerminate, ServerStillHoldingItemsEndsWithoutError) {
  std::atomic<int> executions{0}, after_loop{0};
  {
    Master_Scope master;
    Task<Stack_Server> stacki(master, "MAIN.STACKI.ZASOBNIK", &executions, &after_loop, 20);
    Task<Stack_Server> stackc(master, "MAIN.STACKC.ZASOBNIK", &executions, &after_loop, 100);
    int x = 22;
    Call<Stack_Server::PUSH>(stacki, x);
  }
  EXPECT_EQ(executions.load(), 1);
  EXPECT_EQ(after_loop.load(), 0);
}

// Interleaving forced: the master's task reaches the end of its scope while the server is in a
// rendezvous (held by a nested accept); only after the master waits is the rendezvous let go.
TEST(SelectTerminate, MasterWaitsForAServerInRendezvousThenStopsIt) {
  std::atomic<int> executions{0};
  std::atomic<bool> in_rendezvous{false};
  std::atomic<bool> still_callable_while_master_waits{false};
  TCB_Type* const main_task = rendezvous::Tasking_Interface::Self();
  Master_Scope outer;
  std::unique_ptr<Task<Fn_Task>> client, releaser;
  Events replies;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", [&] {
      for (;;) {
        Selective_Accept s(3);
        s.Open<E1>(0);
        s.Open<E2>(1);
        s.Or_Terminate();
        const int alt = s.Wait();
        if (alt == 0) {
          s.Body<E1>([&](int& v) {
            in_rendezvous = true;
            Accept<E3>([](int&) {});  // held in this rendezvous until the releaser calls E3
            v = 11;
          });
        } else {
          s.Body<E2>([](int&) {});
        }
        executions++;
      }
    });
    client = std::make_unique<Task<Fn_Task>>(outer, "CLIENT", Caller_Of(server, 1, replies));
    releaser = std::make_unique<Task<Fn_Task>>(outer, "RELEASER", [&, main_task] {
      Await_Master_Waiting(main_task);
      still_callable_while_master_waits =
          rendezvous::Tasking_Interface::Is_Callable(&server.Object());
      int v = 0;
      Call<E3>(server, v);
    });
    while (!in_rendezvous) std::this_thread::yield();
  }  // reached while the server is in its rendezvous with the client
  outer.Complete();
  EXPECT_TRUE(still_callable_while_master_waits);
  EXPECT_EQ(executions.load(), 1);
  EXPECT_EQ(replies.Get(), (std::vector<int>{11}));
}

TEST(SelectTerminate, SeveralServersOfOneMasterAllStop) {
  std::atomic<int> executions{0}, after_loop{0};
  {
    Master_Scope master;
    std::vector<std::unique_ptr<Task<Stack_Server>>> servers;
    for (int i = 0; i < 8; ++i) {
      servers.push_back(
          std::make_unique<Task<Stack_Server>>(master, "STACK", &executions, &after_loop, 4));
    }
    for (auto& s : servers) {
      int x = 1;
      Call<Stack_Server::PUSH>(*s, x);
    }
  }
  EXPECT_EQ(executions.load(), 8);
  EXPECT_EQ(after_loop.load(), 0);
}

// A server with a master of its own: it counts as terminable only once its own dependent is.
struct Nested_Server {
  using SERVE = Entry<1, int, Nested_Server>;
  static constexpr int Num_Entries = 1;
  static inline std::atomic<Task_Obj_Header*> sub{nullptr};
  static inline std::atomic<int> sub_done{0};
  static inline std::atomic<int> after_loop{0};
  void Body() {
    Master_Scope own;
    Task<Fn_Task> worker(own, "SUB", [] {
      Accept<E1>([](int&) {});  // not terminable: waits at a simple accept
      sub_done++;
    });
    sub = &worker.Object();
    for (;;) {
      Selective_Accept s(2);
      s.Open<SERVE>(0);
      s.Or_Terminate();
      s.Wait();
      s.Body<SERVE>([](int&) {});
    }
    after_loop++;
  }
};

// Interleaving forced: the master waits while the server's own dependent is not terminable;
// the server must not be stopped until that dependent has ended.
TEST(SelectTerminate, ServerWithANestedMasterIsStoppedOnlyWhenItsDependentsAre) {
  Nested_Server::sub = nullptr;
  Nested_Server::sub_done = 0;
  Nested_Server::after_loop = 0;
  std::atomic<bool> callable_while_sub_busy{false};
  TCB_Type* const main_task = rendezvous::Tasking_Interface::Self();
  Master_Scope outer;
  std::unique_ptr<Task<Fn_Task>> helper;
  {
    Master_Scope master;
    Task<Nested_Server> server(master, "SERVER");
    while (Nested_Server::sub.load() == nullptr) std::this_thread::yield();
    helper = std::make_unique<Task<Fn_Task>>(outer, "HELPER", [&, main_task] {
      Await_Master_Waiting(main_task);
      callable_while_sub_busy = rendezvous::Tasking_Interface::Is_Callable(&server.Object());
      int v = 0;
      Call<Nested_Server::SERVE>(server, v);                       // the server still serves
      Call<E1>(Task_Ref<Fn_Task>(*Nested_Server::sub.load()), v);  // lets its dependent end
    });
  }
  outer.Complete();
  EXPECT_TRUE(callable_while_sub_busy);
  EXPECT_EQ(Nested_Server::sub_done.load(), 1);
  EXPECT_EQ(Nested_Server::after_loop.load(), 0);
}

// A server whose own dependent is itself a server at a terminate alternative: both count as
// terminable, the master stops the outer server, and its unwinding completes its own master,
// which stops the inner one.
struct Server_With_Sub_Server {
  using SERVE = Entry<1, int, Server_With_Sub_Server>;
  static constexpr int Num_Entries = 1;
  static inline std::atomic<int> inner_after_loop{0};
  static inline std::atomic<int> outer_after_loop{0};
  static inline std::atomic<int> served{0};
  void Body() {
    Master_Scope own;
    Task<Fn_Task> sub(own, "SUB", [] {
      for (;;) {
        Selective_Accept s(2);
        s.Open<E1>(0);
        s.Or_Terminate();
        s.Wait();
        s.Body<E1>([](int& v) { v = 5; });
      }
      inner_after_loop++;
    });
    for (;;) {
      Selective_Accept s(2);
      s.Open<SERVE>(0);
      s.Or_Terminate();
      s.Wait();
      s.Body<SERVE>([&](int& v) {
        Call<E1>(sub, v);  // served by the sub-server inside this rendezvous
        served++;
      });
    }
    outer_after_loop++;
  }
};

TEST(SelectTerminate, NestedServersAtTerminateAlternativesAreAllStopped) {
  Server_With_Sub_Server::inner_after_loop = 0;
  Server_With_Sub_Server::outer_after_loop = 0;
  Server_With_Sub_Server::served = 0;
  {
    Master_Scope master;
    Task<Server_With_Sub_Server> server(master, "SERVER");
    int v = 0;
    Call<Server_With_Sub_Server::SERVE>(server, v);
    EXPECT_EQ(v, 5);
  }
  EXPECT_EQ(Server_With_Sub_Server::served.load(), 1);
  EXPECT_EQ(Server_With_Sub_Server::inner_after_loop.load(), 0);
  EXPECT_EQ(Server_With_Sub_Server::outer_after_loop.load(), 0);
}

// Clients of another master call a server while its master reaches its end: every call is
// either served or raises TASKING_ERROR, once the server has stopped, and nothing is left behind.
TEST(SelectTerminate, CallsRacingTheMastersDecision) {
  constexpr int kClients = 4;
  constexpr int kCalls = 300;
  std::atomic<int> executions{0}, after_loop{0};
  std::atomic<int> served{0}, refused{0}, refused_then_served{0};
  Master_Scope outer;
  Master_Scope inner;  // the server's master, completed below while the clients still call
  Task<Stack_Server> server(inner, "SERVER", &executions, &after_loop, 1000000);
  std::vector<std::unique_ptr<Task<Fn_Task>>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<Task<Fn_Task>>(outer, "CLIENT", [&] {
      bool refused_once = false;
      for (int i = 0; i < kCalls; ++i) {
        int x = i;
        try {
          Call<Stack_Server::PUSH>(server, x);
          served++;
          if (refused_once) refused_then_served++;
        } catch (const rendezvous::errors::Tasking_Error&) {
          refused++;
          refused_once = true;
        }
      }
    }));
  }
  inner.Complete();  // returns once the server has stopped
  outer.Complete();
  EXPECT_EQ(served.load() + refused.load(), kClients * kCalls);
  EXPECT_EQ(served.load(), executions.load());
  EXPECT_EQ(refused_then_served.load(), 0);
  EXPECT_EQ(after_loop.load(), 0);
}

}  // namespace
