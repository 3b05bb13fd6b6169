// Misuses of the tasking API that end in a named error (or, in a destructor, a message and an
// abort), never in a hang, a crash or a wrong value: an entry of another task type accepted,
// opened or served; a selective accept left with an accepted call whose body never ran; a
// duplicate alternative; a task reference that outlives its scope; a call on one's own entry;
// stopping another task's master; a Master_Scope destroyed before its task objects.
//
// Ordering comes from rendezvous and masters; a test that needs "the task has ended" waits for
// Is_Terminated.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "rendezvous/tasking.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Ref;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::E3;
using rendezvous::tasking_testing::Fn_Task;

// ---- An entry of another task type ----

// A small block and a large one: read as the large one, the small block overflows.
struct Small_Params {
  int V;
};
struct Large_Params {
  char Bytes[256];
};

// A task type whose entry 1 takes the large block; its entry is what the server misuses.
struct Large_Server {
  static constexpr int Num_Entries = 1;
  using TAKE = Entry<1, Large_Params, Large_Server>;
  void Body() {}
};

// A server whose entry 1 takes the small block, and whose body `misuse` tries Large_Server's
// entry 1 first (the same number) before it serves its own entry normally.
struct Small_Server {
  static constexpr int Num_Entries = 1;
  using PUT = Entry<1, Small_Params, Small_Server>;
  std::function<void()> misuse;
  std::string* seen;  // the message of the PROGRAM_ERROR that the misuse raised, if any
  void Body() {
    try {
      misuse();
    } catch (const rendezvous::errors::Program_Error& e) {
      *seen = std::string(e.Message());
    }
    Accept<PUT>([](Small_Params& p) { p.V += 1; });
  }
};

struct Foreign_Entry_Case {
  const char* name;
  std::function<void()> misuse;
};

TEST(ForeignEntry, AcceptOrOpenOfAnotherTypesEntryIsProgramErrorBeforeAnythingIsRead) {
  const auto fill = [](Large_Params& p) {
    for (char& b : p.Bytes) b = 'x';
  };
  const Foreign_Entry_Case cases[] = {
      {"Accept", [fill] { Accept<Large_Server::TAKE>(fill); }},
      {"Selective_Accept::Open",
       [fill] {
         Selective_Accept s(1);
         s.Open<Large_Server::TAKE>(0);
         s.Wait();
         s.Body<Large_Server::TAKE>(fill);
       }},
  };
  for (const Foreign_Entry_Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    Small_Params p{41};
    {
      Master_Scope master;
      Task<Small_Server> server(master, "SERVER", Small_Server{c.misuse, &seen});
      Call<Small_Server::PUT>(server, p);  // served by the server's own accept, after the misuse
    }
    EXPECT_NE(seen.find("another task type"), std::string::npos) << "seen: " << seen;
    EXPECT_EQ(p.V, 42);
  }
}

// Opens its own entry 1, then serves the accepted call with Large_Server's entry 1.
struct Wrong_Body_Server {
  static constexpr int Num_Entries = 1;
  using PUT = Entry<1, Small_Params, Wrong_Body_Server>;
  std::string* seen;
  void Body() {
    Selective_Accept s(1);
    s.Open<PUT>(0);
    s.Wait();
    try {
      s.Body<Large_Server::TAKE>([](Large_Params& p) { p.Bytes[255] = 'x'; });
    } catch (const rendezvous::errors::Program_Error& e) {
      *seen = std::string(e.Message());
    }
  }
};

TEST(ForeignEntry, BodyOfAnotherTypesEntryWithTheSameNumberEndsTheRendezvousWithProgramError) {
  std::string seen;
  bool caller_error = false;
  {
    Master_Scope master;
    Task<Wrong_Body_Server> server(master, "SERVER", Wrong_Body_Server{&seen});
    Small_Params p{1};
    try {
      Call<Wrong_Body_Server::PUT>(server, p);
    } catch (const rendezvous::errors::Program_Error&) {
      caller_error = true;
    }
  }
  EXPECT_TRUE(caller_error);
  EXPECT_FALSE(seen.empty()) << "the server raised no PROGRAM_ERROR";
}

// ---- A selective accept that ends with an accepted call whose body never ran ----

struct Unserved_Case {
  const char* name;
  std::function<void(Selective_Accept&)> after_wait;  // runs no Body
  const char* server_error;                           // what the server raises: its kind
};

TEST(UnservedCall, ASelectiveAcceptEndedWithoutTheBodyEndsTheRendezvousWithProgramError) {
  const Unserved_Case cases[] = {
      // A switch without the case of the alternative that Wait() returned.
      {"destroyed normally", [](Selective_Accept&) {}, "PROGRAM_ERROR"},
      // An error between Wait() and the body: it goes on in the server; the caller is released.
      {"destroyed by an error", [](Selective_Accept&) { throw rendezvous::errors::Data_Error(); },
       "DATA_ERROR"},
  };
  for (const Unserved_Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string server_error = "(none)";
    bool caller_error = false;
    {
      Master_Scope master;
      Task<Fn_Task> server(master, "SERVER", [&] {
        try {
          Selective_Accept s(1);
          s.Open<E1>(0);
          s.Wait();
          c.after_wait(s);
        } catch (const rendezvous::errors::Program_Error&) {
          server_error = "PROGRAM_ERROR";
        } catch (const rendezvous::errors::Data_Error&) {
          server_error = "DATA_ERROR";
        }
      });
      int v = 0;
      try {
        Call<E1>(server, v);
      } catch (const rendezvous::errors::Program_Error&) {
        caller_error = true;
      }
    }
    EXPECT_TRUE(caller_error) << "the caller was not released with PROGRAM_ERROR";
    EXPECT_EQ(server_error, c.server_error);
  }
}

TEST(UnservedCall, AnAlternativeOpenedTwiceIsProgramError) {
  std::string seen;
  {
    Master_Scope master;
    Task<Fn_Task> server(master, "SERVER", [&] {
      Selective_Accept s(2);
      s.Open<E1>(0);
      try {
        s.Open<E2>(0);
      } catch (const rendezvous::errors::Program_Error& e) {
        seen = std::string(e.Message());
      }
    });
  }
  EXPECT_NE(seen.find("opened twice"), std::string::npos) << "seen: " << seen;
}

// ---- A task reference that outlives its task and scope ----

TEST(StaleReference, ACallThroughAReferenceThatOutlivedItsScopeIsTaskingError) {
  std::optional<Task_Ref<Fn_Task>> stale;
  {
    Master_Scope master;
    Task<Fn_Task> t(master, "GONE", [] { Accept<E1>([](int&) {}); });
    const Task_Ref<Fn_Task> ref = t;
    stale.emplace(ref);
    int v = 0;
    Call<E1>(*stale, v);  // the reference works while the task lives
  }                       // the task has ended, and the scope's storage (its task object) is freed
  // A later task may reuse the control block: the reference still sees its own task gone.
  Master_Scope master;
  Task<Fn_Task> later(master, "LATER", [] { Accept<E1>([](int&) {}); });
  int v = 0;
  EXPECT_THROW(Call<E1>(*stale, v), rendezvous::errors::Tasking_Error);
  EXPECT_TRUE(rendezvous::Tasking::Is_Terminated(*stale));
  EXPECT_FALSE(rendezvous::Tasking::Is_Callable(*stale));
  EXPECT_EQ(rendezvous::Tasking::Entry_Count<E1>(*stale), 0);
  EXPECT_TRUE(rendezvous::Tasking::Is_Callable(later));
  Call<E1>(later, v);
}

// ---- A task calling its own entry ----

TEST(SelfCall, ACallOnOnesOwnEntryIsProgramErrorAtOnceAlsoFromAnAcceptBody) {
  std::optional<Task_Ref<Fn_Task>> self;
  std::string direct, from_body;
  {
    Master_Scope master;
    Task<Fn_Task> t(master, "SELF", [&] {
      int v = 0;
      Accept<E1>([](int&) {});  // the main task has set `self` before its call
      try {
        Call<E3>(*self, v);
      } catch (const rendezvous::errors::Program_Error& e) {
        direct = std::string(e.Message());
      }
      Accept<E2>([&](int&) {
        try {
          Call<E3>(*self, v);
        } catch (const rendezvous::errors::Program_Error& e) {
          from_body = std::string(e.Message());
        }
      });
    });
    const Task_Ref<Fn_Task> ref = t;
    self.emplace(ref);
    int v = 0;
    Call<E1>(t, v);
    Call<E2>(t, v);
  }
  EXPECT_NE(direct.find("own entries"), std::string::npos) << "direct: " << direct;
  EXPECT_NE(from_body.find("own entries"), std::string::npos) << "from the body: " << from_body;
}

// ---- Stopping the dependents of another task's master ----

TEST(ForeignMaster, StopWaitingDependentsOfAnotherTasksMasterIsProgramErrorAndStopsNothing) {
  std::string seen;
  Master_Scope master;
  Task<Fn_Task> waiter(master, "WAITER", [] { Accept<E1>([](int& v) { v = 5; }); });
  Task<Fn_Task> meddler(master, "MEDDLER", [&] {
    try {
      master.Stop_Waiting_Dependents();  // the main task's master, not the meddler's own
    } catch (const rendezvous::errors::Program_Error& e) {
      seen = std::string(e.Message());
    }
  });
  while (!rendezvous::Tasking::Is_Terminated(meddler)) std::this_thread::yield();
  int v = 0;
  Call<E1>(waiter, v);  // the waiter was not stopped
  EXPECT_EQ(v, 5);
  EXPECT_NE(seen.find("another task"), std::string::npos) << "seen: " << seen;
}

// ---- A Master_Scope destroyed before its task objects ----

TEST(ScopeOrderDeathTest, AMasterScopeDestroyedBeforeItsTaskObjectsAbortsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* master = new Master_Scope;
        new Task<Fn_Task>(*master, "T", [] {});  // left alive on purpose
        delete master;
      },
      "Master_Scope was destroyed before the task objects of its scope: declare the "
      "Master_Scope first");
}

}  // namespace
