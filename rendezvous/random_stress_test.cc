// Randomised tasking stress: each round builds a random set of servers (selective accepts whose
// guards open and close, some with a sub-server of their own behind a nested master, some that
// end by an error after a number of calls) and a random tree of callers (nested masters in task
// bodies, accept bodies that raise, callers that end by an error), then ends the servers' master
// either while the callers still call (the calls race the terminate decision) or after them.
//
// What it checks, per round and per server: every call completes exactly once, as served or as
// TASKING_ERROR, counted on both sides (the server's record of what it served against the
// callers' record of what completed); a served call marked to fail ends with the accept body's
// error and an unmarked one never does; no call is served after its caller was refused by that
// server; every item put is taken or still stored, exactly once; every master's scope is left;
// every task has terminated and every task thread has ended (the process's thread count is back to
// its start).
// Waits of every kind come and go, timed and untimed, on many CPUs or (--one-cpu) on one: the
// layer's finding that every task waits for ever must never be made (it would end the suite).
//
// Size and seed come from the environment: RANDOM_STRESS_SEED (default: from the clock) and
// RANDOM_STRESS_ROUNDS (default 1000 rounds, about two million rendezvous). ctest sets a small
// number of rounds. By hand, for example:
//   RANDOM_STRESS_ROUNDS=5000 build/<dir>/rendezvous/random_stress_test
// A failure names the seed and the round; the same seed replays the same decisions (the
// interleaving of threads is the scheduler's).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/one_cpu_main.h"

namespace {

using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;

// ---- Counting masters: a guard declared before a Master_Scope outlives it ----

std::atomic<long> g_masters_entered{0};
std::atomic<long> g_masters_left{0};

struct Scope_Count {
  Scope_Count() { g_masters_entered.fetch_add(1, std::memory_order_relaxed); }
  ~Scope_Count() { g_masters_left.fetch_add(1, std::memory_order_relaxed); }
  Scope_Count(const Scope_Count&) = delete;
  Scope_Count& operator=(const Scope_Count&) = delete;
};

// ---- Servers ----

struct Item_Params {
  std::uint64_t value = 0;
  bool fail = false;     // the accept body raises CONSTRAINT_ERROR before changing anything
  bool forward = false;  // the accept body first calls the server's sub-server with the same mark
};

enum Alt : int { kPut = 0, kTake = 1, kPing = 2, kAlts = 3 };

// What a server and its sub-server did; owned by the round, read once every task has gone.
struct Server_Record {
  int capacity = 1;     // PUT is open while fewer items are stored
  int quit_after = -1;  // executions after which the body ends by an error; -1: never
  bool has_sub = false;
  std::vector<std::uint64_t> items;  // stored when the server ended
  long served_ok[kAlts] = {}, served_err[kAlts] = {};
  long executions = 0;
  long forwarded_ok = 0, forwarded_err = 0;
  long sub_ok = 0, sub_err = 0;
};

// One open alternative, one entry, a terminate alternative; raises when the call is marked.
struct Sub_Server {
  static constexpr int Num_Entries = 1;
  using WORK = Entry<1, Item_Params, Sub_Server>;
  Server_Record* rec;
  explicit Sub_Server(Server_Record* r) : rec(r) {}
  void Body() {
    for (;;) {
      Selective_Accept select(2);
      select.Open<WORK>(0);
      select.Or_Terminate();
      select.Wait();
      try {
        select.Body<WORK>([](Item_Params& p) {
          if (p.fail) throw rendezvous::errors::Constraint_Error("marked");
        });
        ++rec->sub_ok;
      } catch (const rendezvous::errors::Constraint_Error&) {
        ++rec->sub_err;
      }
    }
  }
};

// PUT while not full, TAKE while not empty, PING while the number stored is even, terminate.
struct Server {
  static constexpr int Num_Entries = 3;
  using PUT = Entry<1, Item_Params, Server>;
  using TAKE = Entry<2, Item_Params, Server>;
  using PING = Entry<3, Item_Params, Server>;
  Server_Record* rec;
  explicit Server(Server_Record* r) : rec(r) {}

  void Body() {
    rec->items.reserve(static_cast<std::size_t>(rec->capacity));
    Scope_Count counted;
    Master_Scope master;
    std::optional<Task<Sub_Server>> sub;
    if (rec->has_sub) sub.emplace(master, "SERVER.SUB", rec);
    Loop(sub);
  }

  // The sub-server is called from inside this server's accept body (a nested rendezvous).
  void Forward(std::optional<Task<Sub_Server>>& sub, const Item_Params& p) {
    if (!p.forward || !sub) return;
    Item_Params q{p.value, p.fail, false};
    try {
      Call<Sub_Server::WORK>(*sub, q);
      ++rec->forwarded_ok;
    } catch (const rendezvous::errors::Constraint_Error&) {
      ++rec->forwarded_err;
      throw;
    }
  }

  void Loop(std::optional<Task<Sub_Server>>& sub) {
    std::vector<std::uint64_t>& items = rec->items;
    for (;;) {
      if (rec->quit_after >= 0 && rec->executions == rec->quit_after) {
        throw rendezvous::errors::Program_Error("server quits");  // ends the server silently
      }
      const int stored = static_cast<int>(items.size());
      Selective_Accept select(kAlts + 1);
      if (stored < rec->capacity) select.Open<PUT>(kPut);
      if (stored > 0) select.Open<TAKE>(kTake);
      if (stored % 2 == 0) select.Open<PING>(kPing);
      select.Or_Terminate();
      const int k = select.Wait();
      ++rec->executions;
      try {
        switch (k) {
          case kPut:
            select.Body<PUT>([&](Item_Params& p) {
              Forward(sub, p);
              if (p.fail) throw rendezvous::errors::Constraint_Error("marked");
              items.push_back(p.value);
            });
            break;
          case kTake:
            select.Body<TAKE>([&](Item_Params& p) {
              Forward(sub, p);
              if (p.fail) throw rendezvous::errors::Constraint_Error("marked");
              p.value = items.back();
              items.pop_back();
            });
            break;
          case kPing:
            select.Body<PING>([&](Item_Params& p) {
              Forward(sub, p);
              if (p.fail) throw rendezvous::errors::Constraint_Error("marked");
              p.value = static_cast<std::uint64_t>(rec->executions);
            });
            break;
          default:
            ADD_FAILURE() << "alternative " << k << " returned from the select";
            return;
        }
        ++rec->served_ok[k];
      } catch (const rendezvous::errors::Constraint_Error&) {
        ++rec->served_err[k];
      }
    }
  }
};

// ---- Callers ----

// What one caller saw, per server; owned by the round, so it outlives every caller.
struct Caller_Record {
  std::vector<long> attempts, ok, err, refused;  // per server
  long wrong_outcome = 0;        // a marked call served, an unmarked one ending with the error
  long other_error = 0;          // any error of another kind
  long refused_then_served = 0;  // served by a server that had refused this caller before
  std::vector<std::uint64_t> put, taken;
  bool quit = false;
};

struct Caller_Config {
  std::uint64_t seed = 0;
  int pairs = 0;     // operations: a PUT then a TAKE, or one PING
  int quit_at = -1;  // operation before which the body ends by an error; -1: never
  int fail_permille = 0, forward_permille = 0;
  std::vector<int> children;  // indices of the callers this one creates in its own master
};

struct Round;

struct Caller {
  static constexpr int Num_Entries = 1;  // not called
  Round* round;
  int index;
  Caller(Round* r, int i) : round(r), index(i) {}
  void Body();
};

struct Round {
  std::vector<Task<Server>*> servers;
  std::deque<Server_Record> server_records;
  std::vector<Caller_Config> callers;
  std::deque<Caller_Record> records;
};

void Caller::Body() {
  const Caller_Config& config = round->callers[static_cast<std::size_t>(index)];
  Caller_Record& rec = round->records[static_cast<std::size_t>(index)];
  const std::size_t n = round->servers.size();
  rec.attempts.assign(n, 0);
  rec.ok.assign(n, 0);
  rec.err.assign(n, 0);
  rec.refused.assign(n, 0);
  std::vector<bool> was_refused(n, false);
  std::mt19937_64 rng(config.seed);

  Scope_Count counted;
  Master_Scope master;
  std::deque<Task<Caller>> children;
  for (int child : config.children) children.emplace_back(master, "CALLER.CHILD", round, child);

  enum class Outcome { Ok, Err, Refused, Other };
  auto call = [&]<class E>(std::size_t s, Item_Params& p) {
    ++rec.attempts[s];
    Outcome o;
    try {
      Call<E>(*round->servers[s], p);
      o = Outcome::Ok;
    } catch (const rendezvous::errors::Constraint_Error&) {
      o = Outcome::Err;
    } catch (const rendezvous::errors::Tasking_Error&) {
      o = Outcome::Refused;
    } catch (const rendezvous::errors::Error&) {
      o = Outcome::Other;
    }
    switch (o) {
      case Outcome::Ok:
        ++rec.ok[s];
        if (p.fail) ++rec.wrong_outcome;
        break;
      case Outcome::Err:
        ++rec.err[s];
        if (!p.fail) ++rec.wrong_outcome;
        break;
      case Outcome::Refused:
        ++rec.refused[s];
        was_refused[s] = true;
        break;
      case Outcome::Other:
        ++rec.other_error;
        break;
    }
    if ((o == Outcome::Ok || o == Outcome::Err) && was_refused[s]) ++rec.refused_then_served;
    return o;
  };
  auto mark = [&](Item_Params& p) {
    p.fail = static_cast<int>(rng() % 1000) < config.fail_permille;
    p.forward = static_cast<int>(rng() % 1000) < config.forward_permille;
  };

  std::uint64_t next_id = (static_cast<std::uint64_t>(index) << 40) + 1;
  for (int op = 0; op < config.pairs; ++op) {
    if (op == config.quit_at) {
      rec.quit = true;
      throw rendezvous::errors::Program_Error(
          "caller quits");  // silent; the children are waited for
    }
    const std::size_t s = static_cast<std::size_t>(rng() % n);
    Item_Params p;
    mark(p);
    if (rng() % 4 == 0) {
      call.template operator()<Server::PING>(s, p);
      continue;
    }
    p.value = next_id++;
    if (call.template operator()<Server::PUT>(s, p) != Outcome::Ok) continue;
    rec.put.push_back(p.value);
    // Take one item back: a TAKE that ends with its body's error changed nothing, so it is made
    // again (marked afresh) until it is served or refused.
    for (;;) {
      Item_Params q;
      mark(q);
      const Outcome o = call.template operator()<Server::TAKE>(s, q);
      if (o == Outcome::Ok) rec.taken.push_back(q.value);
      if (o != Outcome::Err) break;
    }
  }
}

// ---- The process's threads ----

struct Nothing {
  static constexpr int Num_Entries = 1;
  void Body() {}
};

int Thread_Count() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Joins every ended task thread. A failure detector only: false when some thread has not ended
// within 60 s (a task left behind).
bool Join_Task_Threads() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rendezvous::TCB_Pool::Testing_Unjoined_Threads() > 0) {
    rendezvous::TCB_Pool::Testing_Join_Released_Threads();
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// The process's thread count once it is down to `want`, or after `seconds`. A joined thread may
// still be listed for a moment: its join returns when it has let go of its memory, a little
// before the system has removed it.
int Await_Thread_Count(int want, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int count;
  while ((count = Thread_Count()) > want && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  return count;
}

std::uint64_t Env_Or(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// ---- One round ----

// What the rounds did in all, printed at the end (so that a run shows it met refusals and errors).
long g_refused_calls = 0, g_failed_bodies = 0, g_quit_callers = 0, g_quit_servers = 0;

// Checks a round's records once every task of it has gone. Returns the rendezvous made.
long Check_Round(const Round& round, bool race) {
  const std::size_t n = round.server_records.size();
  std::vector<long> ok(n, 0), err(n, 0), refused(n, 0), attempts(n, 0);
  std::vector<std::uint64_t> put, held;
  long calls = 0;
  for (const Caller_Record& c : round.records) {
    EXPECT_EQ(c.wrong_outcome, 0) << "a marked call served, or an unmarked one failed";
    EXPECT_EQ(c.other_error, 0) << "a call ended with an error of another kind";
    EXPECT_EQ(c.refused_then_served, 0) << "a server served a caller after refusing it";
    g_quit_callers += c.quit ? 1 : 0;
    if (c.attempts.empty()) continue;  // a child whose parent quit before creating it: none
    for (std::size_t s = 0; s < n; ++s) {
      ok[s] += c.ok[s];
      err[s] += c.err[s];
      refused[s] += c.refused[s];
      attempts[s] += c.attempts[s];
    }
    put.insert(put.end(), c.put.begin(), c.put.end());
    held.insert(held.end(), c.taken.begin(), c.taken.end());
  }
  for (std::size_t s = 0; s < n; ++s) {
    SCOPED_TRACE("server " + std::to_string(s));
    const Server_Record& r = round.server_records[s];
    long served_ok = 0, served_err = 0;
    for (int k = 0; k < kAlts; ++k) {
      served_ok += r.served_ok[k];
      served_err += r.served_err[k];
    }
    // Exactly once: every call completed in one way, and both sides agree on what was served.
    EXPECT_EQ(ok[s] + err[s] + refused[s], attempts[s]);
    EXPECT_EQ(served_ok, ok[s]);
    EXPECT_EQ(served_err, err[s]);
    EXPECT_EQ(served_ok + served_err, r.executions);
    if (r.quit_after >= 0) {
      EXPECT_LE(r.executions, r.quit_after);
    }
    // Nobody refuses a call while the server runs: only its end (stopped or quit) does.
    if (!race && r.quit_after < 0) {
      EXPECT_EQ(refused[s], 0);
    }
    EXPECT_EQ(r.sub_ok, r.forwarded_ok);
    EXPECT_EQ(r.sub_err, r.forwarded_err);
    EXPECT_LE(static_cast<int>(r.items.size()), r.capacity);
    held.insert(held.end(), r.items.begin(), r.items.end());
    calls += attempts[s] + r.forwarded_ok + r.forwarded_err;
    g_refused_calls += refused[s];
    g_quit_servers += r.executions == r.quit_after ? 1 : 0;
    g_failed_bodies += served_err + r.sub_err;
  }
  // Every item put is taken or still stored, exactly once.
  std::sort(put.begin(), put.end());
  std::sort(held.begin(), held.end());
  EXPECT_TRUE(put == held) << put.size() << " items put, " << held.size() << " taken or stored";
  return calls;
}

// One round from `seed`; returns the number of calls made.
long Run_Round(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
  };

  Round round;
  const int n_servers = pick(1, 6);
  for (int s = 0; s < n_servers; ++s) {
    Server_Record& r = round.server_records.emplace_back();
    r.capacity = pick(1, 4);
    r.quit_after = rng() % 5 == 0 ? pick(0, 300) : -1;
    r.has_sub = rng() % 2 == 0;
  }
  const int fail_permille = pick(0, 200), forward_permille = pick(0, 500);
  auto add_caller = [&](auto& self, int depth) -> int {
    const int index = static_cast<int>(round.callers.size());
    round.callers.emplace_back();
    round.records.emplace_back();
    Caller_Config c;
    c.seed = rng();
    c.pairs = pick(10, 300);
    c.quit_at = rng() % 8 == 0 ? pick(0, c.pairs) : -1;
    c.fail_permille = fail_permille;
    c.forward_permille = forward_permille;
    const int kids = depth < 2 ? pick(0, 2) : 0;
    for (int k = 0; k < kids; ++k) c.children.push_back(self(self, depth + 1));
    round.callers[static_cast<std::size_t>(index)] = c;
    return index;
  };
  std::vector<int> top(static_cast<std::size_t>(pick(1, 6)));
  for (int& t : top) t = add_caller(add_caller, 0);

  // The servers' master ends while the callers still call (the servers' master is the inner
  // scope, completed first), or after every caller has ended (the callers' master is inner).
  const bool race = rng() % 2 == 0;
  SCOPED_TRACE(race ? "the servers' master ends while the callers call" : "the callers end first");
  {
    Scope_Count outer_counted;
    Master_Scope outer;
    Scope_Count inner_counted;
    Master_Scope inner;
    Master_Scope& server_scope = race ? inner : outer;
    Master_Scope& caller_scope = race ? outer : inner;
    std::deque<Task<Server>> servers;
    std::deque<Task<Caller>> callers;
    for (Server_Record& r : round.server_records) {
      round.servers.push_back(&servers.emplace_back(server_scope, "SERVER", &r));
    }
    for (int t : top) callers.emplace_back(caller_scope, "CALLER", &round, t);
    inner.Complete();
    outer.Complete();
    for (auto& s : servers) EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&s.Object()));
    for (auto& c : callers) EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&c.Object()));
  }
  EXPECT_EQ(g_masters_entered.load(), g_masters_left.load()) << "a master's scope was not left";
  return Check_Round(round, race);
}

TEST(Random_Stress, EveryCallCompletesOnceAndNothingIsLeftBehind) {
  const std::uint64_t seed = Env_Or(
      "RANDOM_STRESS_SEED",
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::uint64_t rounds = Env_Or("RANDOM_STRESS_ROUNDS", 1000);
  std::printf("RANDOM_STRESS_SEED=%llu RANDOM_STRESS_ROUNDS=%llu\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(rounds));
  ASSERT_TRUE(Join_Task_Threads());
  const int before_any_task = Thread_Count();
  // Without /proc (a sandbox, a minimal container) the process's threads cannot be listed: then
  // only the layer's own count of threads not yet joined is checked after each round.
  const bool threads_listed = before_any_task > 0;
  if (!threads_listed) {
    std::printf(
        "/proc/self/task cannot be read: threads left behind are found only by the "
        "layer's count of unjoined threads\n");
  }
  {
    // One task first, so that a thread a runtime starts on the first thread creation (a
    // sanitizer's background thread) is there before the count is taken.
    Master_Scope master;
    Task<Nothing> warm_up(master, "WARM_UP");
  }
  ASSERT_TRUE(Join_Task_Threads());
  // Down to the count before the task, unless a runtime thread stays (then after 1 s).
  const int threads_at_start = threads_listed ? Await_Thread_Count(before_any_task, 1) : -1;
  if (threads_listed) {
    ASSERT_GT(threads_at_start, 0);
  }
  long calls = 0;
  for (std::uint64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("RANDOM_STRESS_SEED=" + std::to_string(seed) + " round " + std::to_string(r));
    calls += Run_Round(seed + r * 0x9E3779B97F4A7C15ull);
    ASSERT_TRUE(Join_Task_Threads()) << "a task thread has not ended";
    // A failure detector only: 10 s for threads that have been joined to leave the list.
    if (threads_listed) {
      ASSERT_EQ(Await_Thread_Count(threads_at_start, 10), threads_at_start)
          << "threads left behind";
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf(
      "%ld entry calls in %llu rounds: %ld refused with TASKING_ERROR, %ld accept bodies "
      "ended by an error, %ld servers and %ld callers ended by an error\n",
      calls, static_cast<unsigned long long>(rounds), g_refused_calls, g_failed_bodies,
      g_quit_servers, g_quit_callers);
  RecordProperty("entry_calls", std::to_string(calls));
}

}  // namespace

// --one-cpu: the whole process bound to one CPU (testing/one_cpu_main.h).
int main(int argc, char** argv) {
  return rendezvous::tasking_testing::Run_All_Tests(argc, argv);
}
