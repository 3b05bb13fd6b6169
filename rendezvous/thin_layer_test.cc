// The safety of the thin layer: entries typed by their task type, a selective accept's body
// checked against the accepted call, the environment task object, operations on a thread that
// is no task, the Unhandled hook of a task type, and the stop signal passing error handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/internal/master_pkg.h"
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
using rendezvous::Tasking::Task_Array;
using rendezvous::Tasking::Task_Ref;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::Fn_Task;

// ---- An entry belongs to its task type ----

struct Left {
  // Left and Right stay type-level: no task of either type is created, because the checks below
  // are decided entirely at compile time.
  [[maybe_unused]] static constexpr int Num_Entries = 1;
  using GO = Entry<1, int, Left>;
  void Body() {}
};
// Matches Left in entry number, parameter type and entry count, so the task type is the only thing
// that tells Left::GO from Right::GO. A call refused below is therefore refused for the type
// alone.
struct Right {
  [[maybe_unused]] static constexpr int Num_Entries = 1;
  using GO = Entry<1, int, Right>;
  void Body() {}
};

// Whether Call<E> compiles with a task reference of type Ref.
template <class E, class Ref>
concept Callable_With = requires(Ref ref, typename E::Params& p) {
  // A call that no declaration of Call admits makes the concept false instead of stopping the
  // build, which is what lets the refusals below be asserted. The argument is an lvalue, as in
  // real calls.
  Call<E>(ref, p);
};

// The two accepted forms come first: without them the negated asserts would also hold if Call<E>
// could never be formed at all.
static_assert(Callable_With<Left::GO, Task<Left>&>);
static_assert(Callable_With<Left::GO, Task_Ref<Left>>);
static_assert(!Callable_With<Left::GO, Task<Right>&>, "an entry of another task type");
static_assert(!Callable_With<Left::GO, Task_Ref<Right>>, "an element of another type's array");
static_assert(!Callable_With<Left::GO, rendezvous::Tasking::Task_Obj_Header&>,
              "an untyped task object");
// Indexing an array yields a Task_Ref that carries the element type, so the Task_Ref asserts above
// cover calls on array elements too.
static_assert(std::is_same_v<decltype(std::declval<Task_Array<Left>&>()[0]), Task_Ref<Left>>);

// ---- A selective accept's body must be the accepted alternative's ----

struct Two_Entry_Server {
  static constexpr int Num_Entries = 2;
  using A = Entry<1, int, Two_Entry_Server>;
  using B = Entry<2, int, Two_Entry_Server>;
  std::function<void(Selective_Accept&)> after_wait;  // what the body does once Wait() returned
  // Points to a string of the test. The server writes it without a lock, so the test may read it
  // only after the master's scope has ended.
  std::string* seen;                                  // the error the server saw, if any
  void Body() {
    Selective_Accept s(2);
    s.Open<A>(0);
    s.Open<B>(1);
    // Both entries are open, but the test calls only A, so the accepted alternative is always A's.
    // That makes a body of B the mismatched one.
    s.Wait();
    // The handler keeps the error inside the task: the server records the message and ends
    // normally, while the caller learns its own outcome from its Call.
    try {
      after_wait(s);
    } catch (const rendezvous::errors::Program_Error& e) {
      *seen = std::string(e.Message());
    }
  }
};

struct Body_Case {
  const char* name;
  std::function<void(Selective_Accept&)> after_wait;
  // True when the refused body ends the rendezvous with an error in the caller; false when the
  // call had already completed before the server's mistake.
  bool caller_gets_program_error;
};

TEST(SelectiveAcceptBody, AMismatchedOrRepeatedBodyIsProgramErrorInEveryBuild) {
  const Body_Case cases[] = {
      // The call on A is accepted; a body of B is refused and the caller is released with it.
      {"body of the other entry",
       [](Selective_Accept& s) { s.Body<Two_Entry_Server::B>([](int&) {}); }, true},
      // The right body, then a second one: the second finds no call accepted for it.
      {"second body",
       [](Selective_Accept& s) {
         // The parameter is the caller's own variable: v goes from 0 to 7 here. Had the second
         // body run as well, the caller could find 8, so the later check for 7 also shows that it
         // did not.
         s.Body<Two_Entry_Server::A>([](int& v) { v = 7; });
         s.Body<Two_Entry_Server::A>([](int& v) { v = 8; });
       },
       false},
  };
  for (const Body_Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    int v = 0;
    bool caller_error = false;
    {
      // The inner block makes the master wait for the server before `seen` is examined. The
      // caller's error is caught inside it, so the server still finishes in the normal way.
      Master_Scope master;
      Task<Two_Entry_Server> server(master, "SERVER", Two_Entry_Server{c.after_wait, &seen});
      try {
        Call<Two_Entry_Server::A>(server, v);
      } catch (const rendezvous::errors::Program_Error&) {
        caller_error = true;
      }
    }
    EXPECT_EQ(caller_error, c.caller_gets_program_error);
    EXPECT_FALSE(seen.empty()) << "the server raised no PROGRAM_ERROR";
    if (!c.caller_gets_program_error) {
      EXPECT_EQ(v, 7);
    }
  }
}

TEST(SelectiveAcceptBody, BodyWithoutWaitIsProgramError) {
  std::atomic<bool> refused{false};
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", [&] {
      Selective_Accept s(1);
      // The entry is open and the body below names the same one, so the missing Wait() is the only
      // ground left for refusing it.
      s.Open<E1>(0);
      try {
        s.Body<E1>([](int&) {});
      } catch (const rendezvous::errors::Program_Error&) {
        refused = true;
      }
    });
  }
  EXPECT_TRUE(refused.load());
}

// ---- The environment task object ----

TEST(EnvironmentTask, ASecondOneOnTheEnvironmentThreadChangesNothing) {
  rendezvous::Tasking_Types_Pkg::TCB_Type* const env = rendezvous::Tasking_Interface::Self();
  // Stops the test here if the running thread is no task: the comparison after the inner object's
  // end would otherwise hold for two null pointers.
  ASSERT_NE(env, nullptr);
  { rendezvous::Tasking::Environment_Task again; }
  EXPECT_EQ(rendezvous::Tasking_Interface::Self(), env);
  EXPECT_TRUE(
      rendezvous::Master_Pkg::Default_Master()->Is_Open);  // its end did not complete the master
  std::atomic<int> ran{0};
  {
    // Creating and finishing a task afterwards shows that the environment task can still act as a
    // master, beyond the pointer and the flag looking unchanged.
    Master_Scope master;
    Task<Fn_Task> t(master, "T", [&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 1);
}

TEST(EnvironmentTask, OnAnotherThreadIsProgramError) {
  std::string message;
  std::thread other([&] {
    try {
      rendezvous::Tasking::Environment_Task env;
    } catch (const rendezvous::errors::Program_Error& e) {
      message = std::string(e.Message());
    }
  });
  // The join orders the other thread's write of `message` before the read below, so the plain
  // string needs no lock.
  other.join();
  EXPECT_EQ(message, "the environment task must be the process's first thread");
}

// ---- Every operation on a thread that is no task says so ----

struct Foreign_Case {
  const char* name;
  std::function<void()> op;
};

TEST(ThreadThatIsNoTask, EveryOperationRaisesProgramErrorSayingSo) {
  Master_Scope master;
  // Created by the test's own thread, which is a task, so the operations below get a live callee.
  // It waits for exactly one call on E1, and the last line of the test supplies it.
  Task<Fn_Task> acceptor(master, "ACCEPTOR", [] { Accept<E1>([](int&) {}); });
  // The operations get the addresses of real objects, and these outlive each foreign thread, which
  // is joined before the next case starts.
  rendezvous::Tasking_Types_Pkg::Master_Record record;
  rendezvous::Tasking_Types_Pkg::Activation_List list;
  rendezvous::Tasking_Types_Pkg::Select_Record select;
  rendezvous::Tasking_Types_Pkg::Finalization_Rec finalization;
  rendezvous::Tasking_Types_Pkg::Task_Obj_Header object;
  static const bool kElaborated = true;
  int v = 0;
  const Foreign_Case cases[] = {
      {"Master_Scope", [] { Master_Scope m; }},
      {"Call", [&] { Call<E1>(acceptor, v); }},
      {"Accept", [] { Accept<E1>([](int&) {}); }},
      {"Selective_Accept", [] { Selective_Accept s(1); }},
      {"RTS_Init_Master", [&] { rendezvous::Tasking_Interface::RTS_Init_Master(&record, false); }},
      {"RTS_Finalize_And_Pop",
       [&] { rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(master.Record()); }},
      {"Register_Finalization",
       [&] {
         rendezvous::Tasking_Interface::Register_Finalization(master.Record(), &finalization);
       }},
      {"Stop_Dependents_At_Accept",
       [&] { rendezvous::Tasking_Interface::Stop_Dependents_At_Accept(master.Record()); }},
      {"RTS_Initialize_Activation_List",
       [&] { rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list); }},
      {"RTS_Activate_Tasks", [&] { rendezvous::Tasking_Interface::RTS_Activate_Tasks(&list); }},
      {"RTS_Activation_Succeeded",
       [] { rendezvous::Tasking_Interface::RTS_Activation_Succeeded(); }},
      {"RTS_Initialize_Task_With_Name",
       [&] {
         rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(
             0, &list, master.Record(), [](void*, void*) {}, nullptr, &object, 0, &kElaborated, 0,
             "T");
       }},
      {"RTS_Task_Entry_Call",
       [&] { rendezvous::Tasking_Interface::RTS_Task_Entry_Call(&acceptor.Object(), &v, 1); }},
      {"RTS_Call_Coming",
       [&] { rendezvous::Tasking_Interface::RTS_Call_Coming(&acceptor.Object()); }},
      {"Coming", [&] { Coming(acceptor); }},
      {"RTS_Simple_Accept", [] { rendezvous::Tasking_Interface::RTS_Simple_Accept(1); }},
      {"RTS_End_Of_Rendezvous", [] { rendezvous::Tasking_Interface::RTS_End_Of_Rendezvous(); }},
      {"RTS_Except_End_Of_Rendezvous",
       [] {
         rendezvous::Tasking_Interface::RTS_Except_End_Of_Rendezvous(
             rendezvous::errors::Data_Error());
       }},
      {"RTS_Start_Select", [&] { rendezvous::Tasking_Interface::RTS_Start_Select(&select, 1); }},
      {"RTS_Add_Open_Accept", [] { rendezvous::Tasking_Interface::RTS_Add_Open_Accept(0, 1); }},
      {"RTS_Mark_Terminate_Alt", [] { rendezvous::Tasking_Interface::RTS_Mark_Terminate_Alt(); }},
      {"RTS_Do_Select", [] { rendezvous::Tasking_Interface::RTS_Do_Select(); }},
      {"Finalize_Default_Master", [] { rendezvous::Tasking_Interface::Finalize_Default_Master(); }},
  };
  // Done on the test's thread, since the same operation is refused in the table. It gives the list
  // a known state, against which the check of its head after the loop can show that no task was
  // added.
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
  for (const Foreign_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The placeholder texts make a failed comparison tell whether the operation raised nothing or
    // raised something of another type.
    std::string message = "(no error)";
    // A new thread for each case, so nothing that one operation might leave behind in its thread
    // can affect the next. Catching everything matters too: an exception leaving a thread's
    // function ends the process.
    std::thread foreign([&] {
      try {
        c.op();
      } catch (const rendezvous::errors::Program_Error& e) {
        message = std::string(e.Message());
      } catch (...) {
        message = "(another error)";
      }
    });
    foreign.join();
    EXPECT_EQ(
        message,
        "tasking operation on a thread that is no task: declare a "
        "rendezvous::Tasking::Environment_Task at the top of main(), or make this thread a task");
  }
  EXPECT_EQ(list.Head, nullptr);  // no task was created
  EXPECT_EQ(rendezvous::Tasking_Interface::Entry_Count(&acceptor.Object(), 1),
            0);           // no call was queued
  // This call also lets the test end: the acceptor has no terminate alternative, so the master
  // would wait for it forever if no call came.
  Call<E1>(acceptor, v);  // the acceptor was left as it was
}

// ---- The Unhandled hook ----

struct Reporting_Task {
  static constexpr int Num_Entries = 1;
  using GO = Entry<1, int, Reporting_Task>;
  enum class How { Returns, Raises, Fails_In_Declarations, Stopped };
  How how;
  std::vector<std::string>* reports;  // one line per Unhandled call, read after the master
  // An error here reaches two places: the creator gets Tasking_Error from the declaration of the
  // task, and Unhandled gets the original Program_Error.
  void Elaborate() {
    if (how == How::Fails_In_Declarations)
      throw rendezvous::errors::Program_Error("in a declaration");
  }
  void Body() {
    if (how == How::Raises) throw rendezvous::errors::Constraint_Error("from the body");
    if (how == How::Stopped) {
      // The loop has no exit of its own. No one calls GO in the test, so the task leaves only from
      // Wait(), by the stop signal, once its master waits for it.
      for (;;) {
        Selective_Accept s(2);
        s.Open<GO>(0);
        s.Or_Terminate();
        s.Wait();
        s.Body<GO>([](int&) {});
      }
    }
  }
  // Builds lines such as "CONSTRAINT_ERROR: from the body". Being noexcept, it must let nothing
  // escape, or the process ends.
  void Unhandled(const rendezvous::errors::Error& e) noexcept {
    reports->push_back(std::string(e.Full_Name()) + ": " + std::string(e.Message()));
  }
};

TEST(UnhandledHook, CalledOnceWithTheErrorThatEndedTheTaskAndOnlyThen) {
  struct Case {
    Reporting_Task::How how;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {Reporting_Task::How::Returns, {}},
      {Reporting_Task::How::Raises, {"CONSTRAINT_ERROR: from the body"}},
      {Reporting_Task::How::Fails_In_Declarations, {"PROGRAM_ERROR: in a declaration"}},
      {Reporting_Task::How::Stopped, {}},  // the stop signal is no error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    // Declared outside the master's block so that it outlives the task writing to it; it is
    // compared only after the master has waited for that task.
    std::vector<std::string> reports;
    {
      Master_Scope master;
      try {
        Task<Reporting_Task> t(master, "T", Reporting_Task{c.how, &reports});
      } catch (const rendezvous::errors::Tasking_Error&) {
        // Only the failing declaration may bring control here; for the other cases, a
        // Tasking_Error at creation fails this check.
        EXPECT_EQ(c.how, Reporting_Task::How::Fails_In_Declarations);
      }
    }
    // Compares whole lists, so a missing report, a repeated one or one with the wrong error all
    // fail.
    EXPECT_EQ(reports, c.want);
  }
}

// ---- The stop signal passes the handlers of errors and standard exceptions ----

TEST(StopSignal, PassesErrorAndStdExceptionHandlersOfAServer) {
  std::atomic<int> handled{0}, after_loop{0};
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", [&] {
      for (;;) {
        // The handlers enclose the whole select, Wait() included. If the stop signal were an Error
        // or a std::exception, it would be counted here and the loop would go round again instead
        // of ending the task.
        try {
          Selective_Accept s(2);
          s.Open<E1>(0);
          s.Or_Terminate();
          s.Wait();
          s.Body<E1>([](int&) {});
        } catch (const rendezvous::errors::Error&) {
          handled++;
        } catch (const std::exception&) {
          handled++;
        }
      }
      after_loop++;
    });
    int v = 0;
    // Takes the server through one complete rendezvous first, so the stop reaches a server that
    // has already served a call and come back to its select.
    Call<E1>(server, v);
  }  // the server is stopped at its terminate alternative
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(after_loop.load(), 0);
}

}  // namespace
