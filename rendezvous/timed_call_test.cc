// The timed and the conditional entry call: exactly one outcome (the call happened, or it left
// no trace), whatever the acceptor does. No test waits for time to pass: every deadline has
// already passed or lies an hour ahead, and rendezvous and waits on states order the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/one_cpu_main.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Call_For;
using rendezvous::Tasking::Call_If_Waiting;
using rendezvous::Tasking::Call_Until;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;
using rendezvous::tasking_testing::Await_Queued;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::E3;
using rendezvous::tasking_testing::Events;
using rendezvous::tasking_testing::Fn_Task;
using Clock = std::chrono::steady_clock;

Clock::time_point Past() {
  return Clock::now() - std::chrono::seconds(1);
}
Clock::time_point Far() {
  return Clock::now() + std::chrono::hours(1);
}

// Waits until the task waits at an accept with `entry` open.
void Await_Accepting(rendezvous::Tasking_Types_Pkg::Task_Obj_Header& task, int entry) {
  rendezvous::Tasking_Types_Pkg::TCB_Type* T = task.TCB;
  for (;;) {
    {
      rendezvous::Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
      if (T->Monitor.Current_Select_Info != nullptr &&
          (T->Monitor.Open_Entries & (1u << (entry - 1))) != 0) {
        return;
      }
    }
    std::this_thread::yield();
  }
}

// ---- A call that is not accepted in time leaves no trace ----

// The server waits at an accept of E2 while calls on E1 come: a timed call whose deadline has
// passed is withdrawn (at the head of an empty queue, and behind a queued call), the queue keeps
// the other calls in their order, and a later call is served as usual.
TEST(TimedCall, WithdrawnCallLeavesNoTrace) {
  Events events;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                           Accept<E2>([](int&) {});
                           for (int i = 0; i < 2; ++i) Accept<E1>([&](int& v) { events.Add(v); });
                         }));
    int v = 1;
    EXPECT_FALSE(Call_Until<E1>(server, v, Past()));
    EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&server.Object(), 1), 0);
    EXPECT_FALSE(Call_For<E1>(server, v, std::chrono::milliseconds(-5)));

    Task<Fn_Task> first(master, "FIRST", Fn_Task([&] {
                          int x = 10;
                          Call<E1>(server, x);
                        }));
    Await_Queued(server.Object(), 1, 1);
    int late = 20;
    EXPECT_FALSE(Call_Until<E1>(server, late, Past()));  // queued behind FIRST, then withdrawn
    EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&server.Object(), 1), 1);
    Task<Fn_Task> second(master, "SECOND", Fn_Task([&] {
                           int x = 30;
                           Call<E1>(server, x);
                         }));
    Await_Queued(server.Object(), 1, 2);
    int go = 0;
    Call<E2>(server, go);
  }
  EXPECT_EQ(events.Get(), (std::vector<int>{10, 30}));
}

// ---- A call accepted in time runs to its end ----

struct Accepted_Case {
  const char* name;
  bool far_deadline;  // else the deadline has passed when the call is made
};

// The server waits at the accept before the call: the call is accepted at once, also when its
// deadline has already passed, and its rendezvous runs to the end (the body's writes are seen).
TEST(TimedCall, CallAcceptedAtOnceHappensWhateverTheDeadline) {
  const Accepted_Case cases[] = {{"deadline far ahead", true}, {"deadline passed", false}};
  for (const Accepted_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([] { Accept<E1>([](int& v) { v *= 2; }); }));
    Await_Accepting(server.Object(), 1);
    int v = 21;
    EXPECT_TRUE(Call_Until<E1>(server, v, c.far_deadline ? Far() : Past()));
    EXPECT_EQ(v, 42);
  }
}

// A queued timed call (deadline far ahead) accepted later by a selective accept; the body's
// error reaches the timed caller as it reaches any caller.
TEST(TimedCall, QueuedCallIsServedAndCarriesTheBodysError) {
  std::atomic<int> outcome{0};  // 1: happened, 2: withdrawn, 3: the body's error
  int v = 0;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([] {
                           Accept<E2>([](int&) {});
                           Selective_Accept s(2);
                           s.Open<E1>(0);
                           s.Open<E3>(1);
                           EXPECT_EQ(s.Wait(), 0);
                           try {
                             s.Body<E1>([](int& v) {
                               v = 5;
                               throw rendezvous::errors::Constraint_Error("no");
                             });
                           } catch (const rendezvous::errors::Constraint_Error&) {
                           }
                         }));
    Task<Fn_Task> caller(master, "CALLER", Fn_Task([&] {
                           try {
                             outcome = Call_Until<E1>(server, v, Far()) ? 1 : 2;
                           } catch (const rendezvous::errors::Constraint_Error&) {
                             outcome = 3;
                           }
                         }));
    Await_Queued(server.Object(), 1, 1);
    int go = 0;
    Call<E2>(server, go);
  }
  EXPECT_EQ(outcome.load(), 3);
  EXPECT_EQ(v, 5);
}

// A queued timed call whose callee completes first gets TASKING_ERROR, as an untimed one does.
TEST(TimedCall, CalleeCompletingRefusesTheQueuedCall) {
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", Fn_Task([] { Accept<E2>([](int&) {}); }));
  std::atomic<bool> refused{false};
  std::atomic<bool> done{false};
  Task<Fn_Task> caller(master, "CALLER", Fn_Task([&] {
                         int v = 0;
                         try {
                           Call_Until<E1>(server, v, Far());
                         } catch (const rendezvous::errors::Tasking_Error&) {
                           refused = true;
                         }
                         done = true;
                       }));
  Await_Queued(server.Object(), 1, 1);
  int go = 0;
  Call<E2>(server, go);
  while (!done.load()) std::this_thread::yield();
  EXPECT_TRUE(refused.load());
  int v = 0;
  EXPECT_THROW(Call_Until<E1>(server, v, Far()), rendezvous::errors::Tasking_Error);
  EXPECT_THROW(Call_If_Waiting<E1>(server, v), rendezvous::errors::Tasking_Error);
}

// A server with a terminate alternative: a withdrawn call on an entry it does not accept changes
// nothing in its counting, and the master completes through the terminate alternative.
TEST(TimedCall, WithdrawnCallLeavesTheTerminateCountingRight) {
  Events events;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                           for (;;) {
                             Selective_Accept s(2);
                             s.Open<E1>(0);
                             s.Or_Terminate();
                             if (s.Wait() != 0) return;
                             s.Body<E1>([&](int& v) { events.Add(v); });
                           }
                         }));
    int v = 7;
    EXPECT_FALSE(Call_Until<E2>(server, v, Past()));
    EXPECT_TRUE(Call_Until<E1>(server, v, Far()));
    EXPECT_FALSE(Call_Until<E3>(server, v, Past()));
  }
  EXPECT_EQ(events.Get(), (std::vector<int>{7}));
}

// ---- The conditional call ----

// Made only when the server waits with the entry open now; otherwise false and nothing queued.
TEST(ConditionalCall, HappensOnlyWhenTheAcceptorWaitsForIt) {
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                         Accept<E2>([](int&) {});
                         Accept<E1>([](int& v) { v += 1; });
                       }));
  int v = 1;
  Await_Accepting(server.Object(), 2);
  EXPECT_FALSE(Call_If_Waiting<E1>(server, v));  // waits, but for E2
  EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&server.Object(), 1), 0);
  EXPECT_TRUE(Call_If_Waiting<E2>(server, v));
  Await_Accepting(server.Object(), 1);
  EXPECT_TRUE(Call_If_Waiting<E1>(server, v));
  EXPECT_EQ(v, 2);
}

// A conditional call on a server busy elsewhere (in a rendezvous) is not made.
TEST(ConditionalCall, ServerInRendezvousIsNotWaiting) {
  Master_Scope master;
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                         Accept<E1>([&](int&) {
                           inside = true;
                           while (!leave.load()) std::this_thread::yield();
                         });
                         Accept<E1>([](int&) {});
                       }));
  Task<Fn_Task> caller(master, "CALLER", Fn_Task([&] {
                         int v = 0;
                         Call<E1>(server, v);
                       }));
  while (!inside.load()) std::this_thread::yield();
  int v = 0;
  EXPECT_FALSE(Call_If_Waiting<E1>(server, v));
  EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&server.Object(), 1), 0);
  leave = true;
  EXPECT_TRUE(Call_Until<E1>(server, v, Far()));
}

// ---- Delays ----

// A delay whose deadline has passed returns at once, in a task and in the environment task;
// one that has not yet passed is never over before it.
TEST(Delay, ReturnsNoEarlierThanItsDeadline) {
  rendezvous::Tasking::Delay_Until(Past());
  rendezvous::Tasking::Delay(std::chrono::seconds(-1));
  rendezvous::Tasking::Delay(std::chrono::nanoseconds(0));
  std::atomic<bool> after{false};
  {
    Master_Scope master;
    Task<Fn_Task> sleeper(master, "SLEEPER", Fn_Task([&] {
                            rendezvous::Tasking::Delay_Until(Past());
                            const Clock::time_point deadline = Clock::now();
                            rendezvous::Tasking::Delay_Until(deadline);
                            after = Clock::now() >= deadline;
                          }));
  }
  EXPECT_TRUE(after.load());
}

// ---- The selective accept's else part and delay alternatives ----

// The else part is taken when no open accept has a call queued, never when one has.
TEST(SelectElse, TakenOnlyWhenNoCallIsQueued) {
  Events events;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                           for (int round = 0; round < 2; ++round) {
                             Accept<E2>([](int&) {});
                             Selective_Accept s(2);
                             s.Open<E1>(0);
                             s.Or_Else(1);
                             const int k = s.Wait();
                             events.Add(k);
                             if (k == 0) s.Body<E1>([&](int& v) { events.Add(v); });
                             Accept<E3>([](int&) {});
                           }
                         }));
    int go = 0;
    Call<E2>(server, go);
    Call<E3>(server, go);  // the first round took its else part: nothing was queued
    Task<Fn_Task> caller(master, "CALLER", Fn_Task([&] {
                           int v = 9;
                           Call<E1>(server, v);
                         }));
    Await_Queued(server.Object(), 1, 1);
    Call<E2>(server, go);
    Call<E3>(server, go);
  }
  EXPECT_EQ(events.Get(), (std::vector<int>{1, 0, 9}));
}

struct Delay_Case {
  const char* name;
  bool call_queued;
  std::vector<int> expected;  // the alternative chosen, then the body's value if any
};

// A delay alternative whose deadline has passed is taken when no call is queued; a queued call
// is accepted whatever the deadline. Of two delay alternatives the earliest counts.
TEST(SelectDelay, PassedDeadlineTakenOnlyWithoutACall) {
  const Delay_Case cases[] = {{"no call", false, {2}}, {"a call queued", true, {0, 4}}};
  for (const Delay_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    {
      Master_Scope master;
      Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                             Accept<E2>([](int&) {});
                             Selective_Accept s(3);
                             s.Open<E1>(0);
                             s.Or_Delay_Until(1, Far());
                             s.Or_Delay(2, std::chrono::seconds(-1));
                             const int k = s.Wait();
                             events.Add(k);
                             if (k == 0) s.Body<E1>([&](int& v) { events.Add(v); });
                           }));
      if (c.call_queued) {
        Task<Fn_Task> caller(master, "CALLER", Fn_Task([&] {
                               int v = 4;
                               Call<E1>(server, v);
                             }));
        Await_Queued(server.Object(), 1, 1);
        int go = 0;
        Call<E2>(server, go);
      } else {
        int go = 0;
        Call<E2>(server, go);
      }
    }
    EXPECT_EQ(events.Get(), c.expected);
  }
}

// A delay far ahead: the call that comes while the server waits is accepted.
TEST(SelectDelay, CallArrivingBeforeTheDeadlineIsAccepted) {
  Events events;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                           Selective_Accept s(2);
                           s.Open<E1>(0);
                           s.Or_Delay(1, std::chrono::hours(1));
                           const int k = s.Wait();
                           events.Add(k);
                           if (k == 0) s.Body<E1>([&](int& v) { events.Add(v); });
                         }));
    Await_Accepting(server.Object(), 1);
    int v = 3;
    EXPECT_TRUE(Call_If_Waiting<E1>(server, v));
  }
  EXPECT_EQ(events.Get(), (std::vector<int>{0, 3}));
}

struct Combination_Case {
  const char* name;
  void (*add)(Selective_Accept&);
};

// The combinations that make no sense are PROGRAM_ERROR with a message, at the Wait().
TEST(SelectElse, SenselessCombinationsAreProgramError) {
  const Combination_Case cases[] = {
      {"else and terminate",
       [](Selective_Accept& s) {
         s.Or_Else(1);
         s.Or_Terminate();
       }},
      {"delay and terminate",
       [](Selective_Accept& s) {
         s.Or_Delay(1, std::chrono::hours(1));
         s.Or_Terminate();
       }},
      {"else and delay",
       [](Selective_Accept& s) {
         s.Or_Else(1);
         s.Or_Delay(2, std::chrono::hours(1));
       }},
      {"two else parts",
       [](Selective_Accept& s) {
         s.Or_Else(1);
         s.Or_Else(2);
       }},
      {"else on an open accept", [](Selective_Accept& s) { s.Or_Else(0); }},
  };
  for (const Combination_Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    {
      Master_Scope master;
      Task<Fn_Task> server(master, "SERVER", Fn_Task([&] {
                             try {
                               Selective_Accept s(3);
                               s.Open<E1>(0);
                               c.add(s);
                               s.Wait();
                             } catch (const rendezvous::errors::Program_Error& e) {
                               message = std::string(e.Message());
                             }
                           }));
    }
    EXPECT_FALSE(message.empty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  return rendezvous::tasking_testing::Run_All_Tests(argc, argv);
}
