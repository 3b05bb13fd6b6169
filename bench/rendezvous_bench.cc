// The tasking layer's hot paths, with a plain futex ping-pong between two threads measured in
// the same run as the baseline: the least a cross-thread round trip can cost.
//
// Run: build/<dir>/bench/rendezvous_bench --benchmark_repetitions=5
//        --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rendezvous/internal/futex.h"
#include "rendezvous/internal/task_stacks.h"
#include "rendezvous/internal/task_waiter.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace {

using rendezvous::Tasking::Entry;

// Waits until `word` holds `want` (or `done` is set): first up to `spin` pause rounds, then
// on the futex.
void Await_Word(std::atomic<std::uint32_t>& word, std::uint32_t want, const std::atomic<bool>& done,
                int spin) {
  for (int i = 0; i < spin; ++i) {
    if (word.load(std::memory_order_acquire) == want || done.load()) return;
    __builtin_ia32_pause();
  }
  std::uint32_t v;
  while ((v = word.load(std::memory_order_acquire)) != want && !done.load()) {
    rendezvous::Tasking_Futex::Futex_Wait(&word, v);
  }
}

// One round trip between two threads through one futex word: the main thread sets 1 and
// wakes the partner, which answers with 2 (every store is followed by a wake).
void Futex_Ping_Pong(benchmark::State& state, int spin) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> done{false};
  const std::atomic<bool> never{false};
  std::thread partner([&] {
    for (;;) {
      Await_Word(word, 1, done, spin);
      if (done.load()) return;
      word.store(2, std::memory_order_release);
      rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
    }
  });
  for (auto _ : state) {
    word.store(1, std::memory_order_release);
    rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
    Await_Word(word, 2, never, spin);
  }
  done = true;
  word.store(3, std::memory_order_release);
  rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
  partner.join();
}

// Baseline: the plain futex ping-pong, sleeping at once.
void BM_Futex_PingPong(benchmark::State& state) {
  Futex_Ping_Pong(state, 0);
}
BENCHMARK(BM_Futex_PingPong)->UseRealTime();

// Baseline with the same shape of wait as the tasking layer's: a bounded spin, then the futex.
void BM_Futex_PingPong_Spin_First(benchmark::State& state) {
  Futex_Ping_Pong(state, 4096);
}
BENCHMARK(BM_Futex_PingPong_Spin_First)->UseRealTime();

struct Empty_Params {};

// A server that accepts its one entry for ever, with an empty body.
struct Simple_Server {
  static constexpr int Num_Entries = 1;
  using PING = Entry<1, Empty_Params, Simple_Server>;
  void Body() {
    for (;;) rendezvous::Tasking::Accept<PING>([](Empty_Params&) {});
  }
};

// One entry call with an empty accept body, between the environment task and a server task.
void BM_Entry_Call_Simple_Accept(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Simple_Server> server(master, "SERVER");
  Empty_Params p;
  for (auto _ : state) rendezvous::Tasking::Call<Simple_Server::PING>(server, p);
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Entry_Call_Simple_Accept)->UseRealTime();

// Busy-waits about `ns` nanoseconds without a system call.
void Busy_Wait(std::chrono::nanoseconds ns) {
  const auto until = std::chrono::steady_clock::now() + ns;
  while (std::chrono::steady_clock::now() < until) __builtin_ia32_pause();
}

// One entry call on a server that has gone to sleep: between calls the caller works for 200 us,
// longer than any spin, so each call has to wake the server from the futex. Only the call is
// timed; compare with BM_Futex_PingPong. A fixed count of calls: the untimed work would
// otherwise make the run last a minute.
void BM_Entry_Call_Partner_Asleep(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Simple_Server> server(master, "SERVER");
  Empty_Params p;
  for (auto _ : state) {
    Busy_Wait(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    rendezvous::Tasking::Call<Simple_Server::PING>(server, p);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Entry_Call_Partner_Asleep)->UseManualTime()->Iterations(2000);

// The baseline for the above: the futex ping-pong with the same 200 us between round trips.
void BM_Futex_PingPong_Partner_Asleep(benchmark::State& state) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> done{false};
  const std::atomic<bool> never{false};
  std::thread partner([&] {
    for (;;) {
      Await_Word(word, 1, done, 0);
      if (done.load()) return;
      word.store(2, std::memory_order_release);
      rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
    }
  });
  for (auto _ : state) {
    Busy_Wait(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    word.store(1, std::memory_order_release);
    rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
    Await_Word(word, 2, never, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  done = true;
  word.store(3, std::memory_order_release);
  rendezvous::Tasking_Futex::Futex_Wake(&word, 1);
  partner.join();
}
BENCHMARK(BM_Futex_PingPong_Partner_Asleep)->UseManualTime()->Iterations(2000);

// A server like the stack program's: a selective accept with two open alternatives and a
// terminate alternative, empty bodies.
struct Select_Server {
  static constexpr int Num_Entries = 2;
  using PUSH = Entry<1, Empty_Params, Select_Server>;
  using POP = Entry<2, Empty_Params, Select_Server>;
  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      select.Open<PUSH>(0);
      select.Open<POP>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUSH>([](Empty_Params&) {});
          break;
        case 1:
          select.Body<POP>([](Empty_Params&) {});
          break;
      }
    }
  }
};

// One entry call into the selective accept above (calls alternate between its two entries).
void BM_Entry_Call_Selective_Accept(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Select_Server> server(master, "SERVER");
  Empty_Params p;
  bool push = true;
  for (auto _ : state) {
    if (push) {
      rendezvous::Tasking::Call<Select_Server::PUSH>(server, p);
    } else {
      rendezvous::Tasking::Call<Select_Server::POP>(server, p);
    }
    push = !push;
  }
}
BENCHMARK(BM_Entry_Call_Selective_Accept)->UseRealTime();

// A task that makes kCalls calls with an empty parameter block on one server.
struct Contending_Caller {
  static constexpr int Num_Entries = 0;
  static constexpr int kCalls = 1000;
  rendezvous::Tasking::Task_Ref<Simple_Server> server;
  explicit Contending_Caller(rendezvous::Tasking::Task_Ref<Simple_Server> s) : server(s) {}
  void Body() {
    Empty_Params p;
    for (int i = 0; i < kCalls; ++i) rendezvous::Tasking::Call<Simple_Server::PING>(server, p);
  }
};

// Contention: `callers` tasks each make 1000 entry calls on one simple-accept server at once;
// the time is per round of calls, the rate is completed calls per second (creating the callers
// is included, about 1% of it).
void BM_Entry_Call_Contended(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  constexpr int kCalls = Contending_Caller::kCalls;
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Simple_Server> server(master, "SERVER");
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope round;
    std::vector<std::unique_ptr<rendezvous::Tasking::Task<Contending_Caller>>> tasks;
    for (int c = 0; c < callers; ++c) {
      tasks.push_back(
          std::make_unique<rendezvous::Tasking::Task<Contending_Caller>>(round, "CALLER", server));
    }
  }
  state.SetItemsProcessed(state.iterations() * callers * kCalls);
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Entry_Call_Contended)
    ->ArgName("callers")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(14)
    ->UseRealTime();

// A caller of the gated contention below: it reports at the gate, waits for it to open, makes
// kCalls calls on the server and reports that it is done.
struct Gated_Caller {
  static constexpr int Num_Entries = 0;
  static constexpr int kCalls = 10000;
  rendezvous::Tasking::Task_Ref<Simple_Server> server;
  std::latch* ready;
  std::latch* go;
  std::latch* done;
  Gated_Caller(rendezvous::Tasking::Task_Ref<Simple_Server> s, std::latch* r, std::latch* g,
               std::latch* d)
      : server(s), ready(r), go(g), done(d) {}
  void Body() {
    Empty_Params p;
    ready->count_down();
    go->wait();
    for (int i = 0; i < kCalls; ++i) rendezvous::Tasking::Call<Simple_Server::PING>(server, p);
    done->count_down();
  }
};

// The same contention with every caller at its first call at once, as the hand-off peers start
// theirs (bench/baselines/handoff_bench.cc): the callers are created and wait at a gate, and only
// the calls are timed, from the gate's opening until the last caller is done. Without the gate
// the callers of BM_Entry_Call_Contended start one creation apart, and most of their calls meet
// a server that has no other call queued.
void BM_Entry_Call_Contended_Gated(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Simple_Server> server(master, "SERVER");
  for (auto _ : state) {
    std::latch ready(callers);
    std::latch go(1);
    std::latch done(callers);
    rendezvous::Tasking::Master_Scope round;
    std::vector<std::unique_ptr<rendezvous::Tasking::Task<Gated_Caller>>> tasks;
    for (int c = 0; c < callers; ++c) {
      tasks.push_back(std::make_unique<rendezvous::Tasking::Task<Gated_Caller>>(
          round, "CALLER", server, &ready, &go, &done));
    }
    ready.wait();
    const auto start = std::chrono::steady_clock::now();
    go.count_down();
    done.wait();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * callers * Gated_Caller::kCalls);
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Entry_Call_Contended_Gated)
    ->ArgName("callers")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A worker like the matrix program's: its first accept copies the caller's row into storage of
// its own, it sums on its own thread, and its second accept hands the sum back.
struct Row_Params {
  const float* Row = nullptr;
  int Length = 0;
};
struct Sum_Params {
  double Sum = 0;
};
struct Row_Worker {
  static constexpr int Num_Entries = 2;
  using SUM = Entry<1, Sum_Params, Row_Worker>;
  using ROW = Entry<2, Row_Params, Row_Worker>;
  std::vector<float> row;
  void Body() {
    rendezvous::Tasking::Accept<ROW>(
        [this](Row_Params& p) { row.assign(p.Row, p.Row + p.Length); });
    double sum = 0;
    for (float x : row) sum += x;
    rendezvous::Tasking::Accept<SUM>([sum](Sum_Params& p) { p.Sum = sum; });
  }
};

// The matrix program's two rounds of calls on `workers` workers that have slept since their
// activation: one call each that hands over a row of 1024 reals (4 KiB, copied by the worker),
// then one call each that collects the sum, in worker order. Creating the workers and leaving
// the scope are not timed; handout_us and collect_us are the mean times of one call of each
// round. This is where the waiting policy meets partners that sleep and wake on any CPU, and
// where the calls in order announce the next acceptors, woken ahead (woken_ahead, taken_ahead:
// shares of the calls).
void BM_Entry_Call_Handout_Collect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> row(1024, 0.5f);
  double handout = 0, collect = 0;
  const rendezvous::Task_Waiter_Pkg::Task_Waiter::Wake_Ahead_Counts before =
      rendezvous::Task_Waiter_Pkg::Task_Waiter::Wake_Ahead_Totals();
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Row_Worker> workers(master, n, "WORKER");
    const auto start = std::chrono::steady_clock::now();
    const int reach = rendezvous::Tasking::Coming_Reach();
    const auto announce = [&](int i) {
      if (reach > 0 && i + reach < workers.size()) rendezvous::Tasking::Coming(workers[i + reach]);
    };
    for (int i = 0; i < n; ++i) {
      Row_Params p{row.data(), static_cast<int>(row.size())};
      announce(i);
      rendezvous::Tasking::Call<Row_Worker::ROW>(workers[i], p);
    }
    const auto handed = std::chrono::steady_clock::now();
    double total = 0;
    for (int i = 0; i < n; ++i) {
      Sum_Params p;
      announce(i);
      rendezvous::Tasking::Call<Row_Worker::SUM>(workers[i], p);
      total += p.Sum;
    }
    const auto collected = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(total);
    handout += std::chrono::duration<double, std::micro>(handed - start).count();
    collect += std::chrono::duration<double, std::micro>(collected - handed).count();
    state.SetIterationTime(std::chrono::duration<double>(collected - start).count());
  }
  const double calls = static_cast<double>(state.iterations()) * n;
  state.counters["handout_us"] = handout / calls;
  state.counters["collect_us"] = collect / calls;
  // Of the calls of both rounds: the share whose acceptor was woken ahead of the call, and the
  // share whose acceptor then took it while spinning.
  const rendezvous::Task_Waiter_Pkg::Task_Waiter::Wake_Ahead_Counts after =
      rendezvous::Task_Waiter_Pkg::Task_Waiter::Wake_Ahead_Totals();
  state.counters["woken_ahead"] = static_cast<double>(after.Sent - before.Sent) / (2 * calls);
  state.counters["taken_ahead"] = static_cast<double>(after.Taken - before.Taken) / (2 * calls);
}
BENCHMARK(BM_Entry_Call_Handout_Collect)->ArgName("workers")->Arg(500)->Arg(4000)->UseManualTime();

struct Empty_Task {
  static constexpr int Num_Entries = 0;
  void Body() {}
};

// Creating, activating and finishing a group of `tasks` tasks in one scope (the scope's end
// waits for all of them).
void BM_Create_Activate_Finish(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Empty_Task> tasks(master, n, "EMPTY");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Create_Activate_Finish)->ArgName("tasks")->Arg(1)->Arg(10000)->UseRealTime();

// A task that, `Rounds` times, enters a master of its own, creates a group of kGroup empty tasks
// in it and leaves it (waiting for them): the masters of different creators share nothing but the
// layer's locks.
struct Group_Creator {
  static constexpr int Num_Entries = 0;
  static constexpr int kGroup = 16;
  int Rounds;
  explicit Group_Creator(int rounds) : Rounds(rounds) {}
  void Body() {
    for (int r = 0; r < Rounds; ++r) {
      rendezvous::Tasking::Master_Scope master;
      rendezvous::Tasking::Task_Array<Empty_Task> tasks(master, kGroup, "EMPTY");
    }
  }
};

// `creators` tasks at once, each creating and ending groups of 16 tasks in masters of its own
// (64 groups each): whether the one Master_Lock that every master shares limits the rate. The
// rate is tasks created per second, the creators' own creation included (about 1 in 1000).
void BM_Masters_At_Once(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  constexpr int kRounds = 64;
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Group_Creator> tasks(master, creators, "CREATOR", kRounds);
  }
  state.SetItemsProcessed(state.iterations() * creators * kRounds * Group_Creator::kGroup);
}
BENCHMARK(BM_Masters_At_Once)->ArgName("creators")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// Baseline for the above: `creators` threads at once, each creating and joining groups of 16
// plain threads, 64 groups each.
void BM_Thread_Groups_At_Once(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  constexpr int kRounds = 64;
  constexpr int kGroup = Group_Creator::kGroup;
  for (auto _ : state) {
    std::vector<std::thread> outer;
    for (int c = 0; c < creators; ++c) {
      outer.emplace_back([] {
        std::vector<std::thread> group;
        group.reserve(kGroup);
        for (int r = 0; r < kRounds; ++r) {
          for (int i = 0; i < kGroup; ++i) group.emplace_back([] {});
          for (auto& t : group) t.join();
          group.clear();
        }
      });
    }
    for (auto& t : outer) t.join();
  }
  state.SetItemsProcessed(state.iterations() * creators * kRounds * kGroup);
}
BENCHMARK(BM_Thread_Groups_At_Once)
    ->ArgName("creators")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime();

// Baseline for the above: creating and joining `threads` plain threads.
void BM_Thread_Create_Join(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) threads.emplace_back([] {});
    for (auto& t : threads) t.join();
    threads.clear();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Thread_Create_Join)->ArgName("threads")->Arg(1)->Arg(10000)->UseRealTime();

// A task that waits at its one entry, which nobody calls: it ends only when its master stops it.
struct Waiting_Task {
  static constexpr int Num_Entries = 1;
  using NEVER = Entry<1, rendezvous::Tasking::No_Params, Waiting_Task>;
  void Body() {
    rendezvous::Tasking::Accept<NEVER>([](rendezvous::Tasking::No_Params&) {});
  }
};

// `tasks` workers that wait at an accept, created and activated as one array of tasks, as the
// matrix program does with one worker per row. The time is the array's construction (every
// worker created, started and reported); the counter leave_ms is what follows, untimed: the
// workers stopped at their accepts and the scope left once they have all gone. The counter
// map_entries is the process's map entries while the workers are alive (their stacks' share
// of the limit vm.max_map_count).
// The 23,170-worker cases (here and in BM_Thread_Create_Start) take most of this machine's
// process ids, so they are registered only with BENCH_MANY_THREADS=1 in the environment: run
// them alone, never beside a test or benchmark that makes as many threads.
bool Many_Threads_Wanted() {
  const char* wanted = std::getenv("BENCH_MANY_THREADS");
  return wanted != nullptr && std::string_view(wanted) == "1";
}

// The thread counts of the start-up cases: 4,000 (the matrix program at N = 4000) and, when
// wanted, 23,170 (the largest order, one worker per row).
void Start_Up_Counts(benchmark::internal::Benchmark* b) {
  b->Arg(4000);
  if (Many_Threads_Wanted()) b->Arg(23170);
}

// The lines of /proc/self/maps: the process's map entries (at most vm.max_map_count).
int Map_Entries() {
  std::ifstream maps("/proc/self/maps");
  int lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

void BM_Activate_Waiting_Tasks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double leave_seconds = 0;
  int map_entries = 0;
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope master;
    const auto start = std::chrono::steady_clock::now();
    rendezvous::Tasking::Task_Array<Waiting_Task> tasks(master, n, "WAITING");
    const auto activated = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(activated - start).count());
    map_entries = Map_Entries();  // untimed: every worker is alive
    const auto leaving = std::chrono::steady_clock::now();
    master.Stop_Waiting_Dependents();
    master.Complete();
    leave_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - leaving).count();
  }
  state.counters["leave_ms"] =
      benchmark::Counter(leave_seconds * 1e3 / static_cast<double>(state.iterations()));
  state.counters["map_entries"] = benchmark::Counter(map_entries);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Activate_Waiting_Tasks)
    ->ArgName("tasks")
    ->Apply(Start_Up_Counts)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same workers through the operations underneath, with creation and activation timed apart
// (counters create_us and activate_us per task); the time is both together.
void Waiting_Task_Code(void*, void*) {
  rendezvous::Tasking_Interface::RTS_Activation_Succeeded();
  rendezvous::Tasking_Interface::RTS_Simple_Accept(1);
}

void BM_Create_Then_Activate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<rendezvous::Tasking_Types_Pkg::Task_Obj_Header> objects(static_cast<std::size_t>(n));
  static const bool elaborated = true;
  double create_seconds = 0, activate_seconds = 0;
  for (auto _ : state) {
    rendezvous::Tasking_Types_Pkg::Master_Record master;
    rendezvous::Tasking_Types_Pkg::Activation_List list;
    rendezvous::Tasking_Interface::RTS_Init_Master(&master, false);
    rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
    const auto start = std::chrono::steady_clock::now();
    for (auto& object : objects) {
      rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(
          1, &list, &master, &Waiting_Task_Code, nullptr, &object, 0, &elaborated, 0, "WAITING");
    }
    const auto created = std::chrono::steady_clock::now();
    rendezvous::Tasking_Interface::RTS_Activate_Tasks(&list);
    const auto activated = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(activated - start).count());
    create_seconds += std::chrono::duration<double>(created - start).count();
    activate_seconds += std::chrono::duration<double>(activated - created).count();
    rendezvous::Tasking_Interface::Stop_Dependents_At_Accept(&master);
    rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&master);
  }
  const double per_task = 1e6 / (static_cast<double>(state.iterations()) * n);
  state.counters["create_us"] = benchmark::Counter(create_seconds * per_task);
  state.counters["activate_us"] = benchmark::Counter(activate_seconds * per_task);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Create_Then_Activate)
    ->ArgName("tasks")
    ->Arg(4000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Baseline for BM_Activate_Waiting_Tasks: `threads` plain threads (256 KiB stacks) created until
// the last has started and said so; they then wait on a futex word until released and joined
// (untimed).
struct Start_Gate {
  int expected = 0;
  std::atomic<int> started{0};
  std::atomic<std::uint32_t> all_started{0};
  std::atomic<std::uint32_t> released{0};
};

void* Count_And_Hold(void* arg) {
  auto* gate = static_cast<Start_Gate*>(arg);
  // acq_rel: the last increment sees every earlier one; no data travels with it.
  if (gate->started.fetch_add(1, std::memory_order_acq_rel) + 1 == gate->expected) {
    gate->all_started.store(1, std::memory_order_release);
    rendezvous::Tasking_Futex::Futex_Wake(&gate->all_started, 1);
  }
  while (gate->released.load(std::memory_order_acquire) == 0) {
    rendezvous::Tasking_Futex::Futex_Wait(&gate->released, 0);
  }
  return nullptr;
}

void BM_Thread_Create_Start(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The tasks of the cases before have ended, but their threads are joined (and their stacks
  // given back) only when their blocks are reused or the program ends: 23,170 of them hold
  // 46,340 map entries, and 23,170 more threads would pass the process's limit of 65,530.
  // Every task has terminated, so each thread is on its last steps into the pool.
  while (rendezvous::TCB_Pool::Testing_Unjoined_Threads() > 0) {
    rendezvous::TCB_Pool::Testing_Join_Released_Threads();
    std::this_thread::yield();
  }
  std::vector<pthread_t> threads(static_cast<std::size_t>(n));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, rendezvous::Task_Stacks::kDefault_Storage_Size);
  for (auto _ : state) {
    Start_Gate gate;
    gate.expected = n;
    const auto start = std::chrono::steady_clock::now();
    int created = 0;
    while (created < n && pthread_create(&threads[created], &attr, Count_And_Hold, &gate) == 0) {
      ++created;
    }
    if (created == n) {
      while (gate.all_started.load(std::memory_order_acquire) == 0) {
        rendezvous::Tasking_Futex::Futex_Wait(&gate.all_started, 0);
      }
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    gate.released.store(1, std::memory_order_release);
    rendezvous::Tasking_Futex::Futex_Wake(&gate.released, INT32_MAX);
    for (int i = 0; i < created; ++i) pthread_join(threads[i], nullptr);
    if (created < n) {
      state.SkipWithError("pthread_create failed");
      break;
    }
  }
  pthread_attr_destroy(&attr);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Thread_Create_Start)
    ->ArgName("threads")
    ->Apply(Start_Up_Counts)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
