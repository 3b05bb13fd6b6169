// The hand-over of a call: the caller decides from the acceptor's open-entries mask (entries up
// to 31 by their bit, higher ones through the select record), the entry queues (inline in the
// control block for up to 4 entries, one heap array beyond), the chosen alternative as the
// acceptor finds it again from the call, and the wait policy (spin, yield after waking a
// sleeper, sleep at once beside a partner on the same CPU) under a run of many calls.
//
// Run with --one-cpu (the second ctest registration) the whole process is first bound to one
// CPU, so that every hand-over goes through the paths where no spin may run and partners share
// a CPU; without it the same tests run on every CPU the process may use.
//
// Ordering is forced by ready counters: a caller's call is known to be queued once the
// server's Entry_Count for that entry has grown; no test sleeps to order events.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/one_cpu_main.h"

namespace {

using rendezvous::Tasking_Types_Pkg::Task_Obj_Header;

constexpr int kMany_Entries = 40;  // past the inline queues (4) and past the mask's bits (31)

struct Tag_Params {
  int Tag = 0;
};

// Waits (yielding, no time limit; ctest's timeout bounds a hang) until entry E of `task` has
// `n` queued calls.
void Await_Queued(Task_Obj_Header& task, int entry, int n) {
  while (rendezvous::Tasking_Interface::Entry_Count(&task, entry) != n) sched_yield();
}

// A task that makes one call on `entry` of `server` with `tag`, and keeps what came of it.
struct One_Caller {
  static constexpr int Num_Entries = 0;
  Task_Obj_Header* Server;
  int Entry_Number;
  int Tag;
  bool* Refused;  // set when the call raised TASKING_ERROR
  One_Caller(Task_Obj_Header* server, int entry, int tag, bool* refused)
      : Server(server), Entry_Number(entry), Tag(tag), Refused(refused) {}
  void Body() {
    Tag_Params p{Tag};
    try {
      rendezvous::Tasking_Interface::RTS_Task_Entry_Call(Server, &p, Entry_Number);
    } catch (const rendezvous::errors::Tasking_Error&) {
      *Refused = true;
    }
  }
};

// One execution of the server's script: the entries of its alternatives in statement order (0:
// a closed alternative); a single entry with Simple set is a simple accept instead.
struct Step {
  std::vector<int> Alternatives;
  bool Simple = false;
};

struct Outcome {
  int Alternative = -1;
  int Tag = 0;
  bool operator==(const Outcome&) const = default;
};

// A server with kMany_Entries entries: waits for GO (entry 1), runs its script of accepts and
// records, per step, the alternative chosen and the tag of the call taken; then waits for GO
// again and returns, leaving any call still queued to be refused.
struct Script_Server {
  static constexpr int Num_Entries = kMany_Entries;
  static constexpr int kGo = 1;
  using GO = rendezvous::Tasking::Entry<kGo, rendezvous::Tasking::No_Params, Script_Server>;
  const std::vector<Step>* Script;
  std::vector<Outcome>* Outcomes;
  Script_Server(const std::vector<Step>* script, std::vector<Outcome>* outcomes)
      : Script(script), Outcomes(outcomes) {}
  void Body() {
    rendezvous::Tasking::Accept<GO>([](rendezvous::Tasking::No_Params&) {});
    for (const Step& step : *Script) Outcomes->push_back(Run(step));
    rendezvous::Tasking::Accept<GO>([](rendezvous::Tasking::No_Params&) {});
  }
  static Outcome Run(const Step& step) {
    Outcome got;
    if (step.Simple) {
      got.Tag = static_cast<Tag_Params*>(
                    rendezvous::Tasking_Interface::RTS_Simple_Accept(step.Alternatives[0]))
                    ->Tag;
      rendezvous::Tasking_Interface::RTS_End_Of_Rendezvous();
      got.Alternative = 0;
      return got;
    }
    rendezvous::Tasking_Types_Pkg::Select_Record record;
    rendezvous::Tasking_Interface::RTS_Start_Select(&record,
                                                    static_cast<int>(step.Alternatives.size()));
    for (std::size_t k = 0; k < step.Alternatives.size(); ++k) {
      if (step.Alternatives[k] != 0) {
        rendezvous::Tasking_Interface::RTS_Add_Open_Accept(static_cast<int>(k),
                                                           step.Alternatives[k]);
      }
    }
    const rendezvous::Tasking_Interface::Select_Result r =
        rendezvous::Tasking_Interface::RTS_Do_Select();
    got.Alternative = r.Alternative_Selected;
    got.Tag = static_cast<Tag_Params*>(r.Params)->Tag;
    rendezvous::Tasking_Interface::RTS_End_Of_Rendezvous();
    return got;
  }
};

struct Queued_Call {
  int Entry_Number;
  int Tag;
};

// Calls queued before GO, in this order (each known to be queued before the next is made).
constexpr Queued_Call kQueued[] = {
    {33, 1}, {5, 2}, {40, 3}, {33, 4}, {2, 5}, {31, 6}, {32, 7}, {3, 8}, {31, 9},
};

// The script and what each step must take, given kQueued.
struct Script_Case {
  Step Do;
  Outcome Want;
};
const Script_Case kScript[] = {
    // The first open alternative, in statement order, with a queued call wins, whatever the
    // order the calls arrived in.
    {{{40, 33, 5}}, {0, 3}},
    {{{5, 33}}, {0, 2}},
    // A closed alternative is passed over; an entry listed twice is taken by its first listing.
    {{{0, 33, 33}}, {1, 1}},
    {{{33}}, {0, 4}},
    // Entries on both sides of the mask's last bit.
    {{{32, 31}}, {0, 7}},
    {{{31}, /*Simple=*/true}, {0, 6}},
    // Entries in the inline queues (2, 3) after the heap ones.
    {{{0, 3, 2}}, {1, 8}},
    {{{2}, /*Simple=*/true}, {0, 5}},
};

// Everything a caller can be told apart by: every call is taken once, by the step the script
// says, and the calls left queued when the server ends are refused.
TEST(Handover, QueuedCallsOnManyEntriesAreTakenAsTheScriptSays) {
  std::vector<Step> script;
  for (const Script_Case& c : kScript) script.push_back(c.Do);
  std::vector<Outcome> outcomes;
  bool refused[std::size(kQueued)] = {};
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<Script_Server> server(master, "SERVER", &script, &outcomes);
    std::vector<std::unique_ptr<rendezvous::Tasking::Task<One_Caller>>> callers;
    int queued_on[kMany_Entries + 1] = {};
    for (std::size_t i = 0; i < std::size(kQueued); ++i) {
      const Queued_Call& q = kQueued[i];
      callers.push_back(std::make_unique<rendezvous::Tasking::Task<One_Caller>>(
          master, "CALLER", &server.Object(), q.Entry_Number, q.Tag, &refused[i]));
      Await_Queued(server, q.Entry_Number, ++queued_on[q.Entry_Number]);
    }
    rendezvous::Tasking::Call<Script_Server::GO>(server);
    // The server has taken every call of its script once it accepts GO again.
    rendezvous::Tasking::Call<Script_Server::GO>(server);
  }
  ASSERT_EQ(outcomes.size(), std::size(kScript));
  for (std::size_t i = 0; i < std::size(kScript); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].Alternative, kScript[i].Want.Alternative);
    EXPECT_EQ(outcomes[i].Tag, kScript[i].Want.Tag);
  }
  // Tag 9 (the second call of 31) was never taken: the server ended with it queued.
  for (std::size_t i = 0; i < std::size(kQueued); ++i) {
    SCOPED_TRACE(kQueued[i].Tag);
    EXPECT_EQ(refused[i], kQueued[i].Tag == 9);
  }
}

// A call that arrives while the server waits, on an entry above 31 that two alternatives
// accept, is taken by the first of them; a call on an entry no alternative accepts stays
// queued through that wait and is taken by the next execution that opens it.
TEST(Handover, CallDuringTheWaitIsJudgedAgainstTheRegisteredEntries) {
  const std::vector<Step> script = {{{39, 36, 38, 38}}, {{37}}};
  std::vector<Outcome> outcomes;
  bool refused[2] = {};
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<Script_Server> server(master, "SERVER", &script, &outcomes);
    rendezvous::Tasking::Call<Script_Server::GO>(server);
    // Entry 37 is not in the first step: queued, whether the server registered yet or not.
    rendezvous::Tasking::Task<One_Caller> early(master, "CALLER", &server.Object(), 37, 11,
                                                &refused[0]);
    Await_Queued(server, 37, 1);
    rendezvous::Tasking::Task<One_Caller> late(master, "CALLER", &server.Object(), 38, 12,
                                               &refused[1]);
    rendezvous::Tasking::Call<Script_Server::GO>(server);
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], (Outcome{2, 12}));
  EXPECT_EQ(outcomes[1], (Outcome{0, 11}));
  EXPECT_FALSE(refused[0]);
  EXPECT_FALSE(refused[1]);
}

// ---- Many hand-overs: the wait policy under load ----

struct Count_Params {
  int Caller = 0;
  int Sequence = 0;  // in: the caller's count of its calls; out: the server's count for it
  bool Fail = false;
};

// A server like the stack program's: a selective accept over two entries and a terminate
// alternative, counting every call per caller; a call with Fail set ends its rendezvous with
// DATA_ERROR, which the server then handles.
struct Counting_Server {
  static constexpr int Num_Entries = 2;
  using A = rendezvous::Tasking::Entry<1, Count_Params, Counting_Server>;
  using B = rendezvous::Tasking::Entry<2, Count_Params, Counting_Server>;
  static constexpr int kMax_Callers = 8;
  int Served[kMax_Callers] = {};
  int* Errors_Seen;
  explicit Counting_Server(int* errors_seen) : Errors_Seen(errors_seen) {}
  void Count(Count_Params& p) {
    p.Sequence = Served[p.Caller]++;
    if (p.Fail) throw rendezvous::errors::Data_Error("asked to fail");
  }
  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      select.Open<A>(0);
      select.Open<B>(1);
      select.Or_Terminate();
      try {
        if (select.Wait() == 0) {
          select.Body<A>([this](Count_Params& p) { Count(p); });
        } else {
          select.Body<B>([this](Count_Params& p) { Count(p); });
        }
      } catch (const rendezvous::errors::Data_Error&) {
        ++*Errors_Seen;
      }
    }
  }
};

// Makes kCalls calls, alternating the entries, every seventh asked to fail; checks each answer.
struct Counting_Caller {
  static constexpr int Num_Entries = 0;
  static constexpr int kCalls = 400;
  Task_Obj_Header* Server;
  int Id;
  int* Mismatches;  // answers out of sequence
  int* Errors;      // DATA_ERROR raised at the call
  Counting_Caller(Task_Obj_Header* server, int id, int* mismatches, int* errors)
      : Server(server), Id(id), Mismatches(mismatches), Errors(errors) {}
  void Body() {
    for (int i = 0; i < kCalls; ++i) {
      Count_Params p{Id, i, i % 7 == 3};
      try {
        if (i % 2 == 0) {
          rendezvous::Tasking::Call<Counting_Server::A>(
              rendezvous::Tasking::Task_Ref<Counting_Server>(*Server), p);
        } else {
          rendezvous::Tasking::Call<Counting_Server::B>(
              rendezvous::Tasking::Task_Ref<Counting_Server>(*Server), p);
        }
      } catch (const rendezvous::errors::Data_Error&) {
        ++*Errors;
      }
      if (p.Sequence != i) ++*Mismatches;
    }
  }
};

class Handover_Load : public ::testing::TestWithParam<int> {};

// Every call is served exactly once and in each caller's order, every error reaches both sides,
// and the server ends by its terminate alternative: with 1, 2 and 6 callers, so that the
// server meets callers that spin, callers it wakes and callers that share its CPU.
TEST_P(Handover_Load, EveryCallIsServedOnceInOrder) {
  const int callers = GetParam();
  std::vector<int> mismatches(callers), errors(callers);
  int server_errors = 0;
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<Counting_Server> server(master, "SERVER", &server_errors);
    {
      rendezvous::Tasking::Master_Scope round;
      std::vector<std::unique_ptr<rendezvous::Tasking::Task<Counting_Caller>>> tasks;
      for (int c = 0; c < callers; ++c) {
        tasks.push_back(std::make_unique<rendezvous::Tasking::Task<Counting_Caller>>(
            round, "CALLER", &server.Object(), c, &mismatches[c], &errors[c]));
      }
    }
  }
  int failing = 0;
  for (int i = 0; i < Counting_Caller::kCalls; ++i) failing += i % 7 == 3;
  for (int c = 0; c < callers; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(mismatches[c], 0);
    EXPECT_EQ(errors[c], failing);
  }
  EXPECT_EQ(server_errors, failing * callers);
}

INSTANTIATE_TEST_SUITE_P(Callers, Handover_Load, ::testing::Values(1, 2, 6));

}  // namespace

int main(int argc, char** argv) {
  return rendezvous::tasking_testing::Run_All_Tests(argc, argv);
}
