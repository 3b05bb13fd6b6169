// The tasking layer's hot paths, with a plain futex ping-pong between two threads measured in
// the same run as the baseline: the least a cross-thread round trip can cost.
//
// Run: build/<dir>/bench/rendezvous_bench --benchmark_repetitions=5
//        --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "rendezvous/futex.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace {

using Tasking::Entry;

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
    Tasking_Futex::Futex_Wait(&word, v);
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
      Tasking_Futex::Futex_Wake(&word, 1);
    }
  });
  for (auto _ : state) {
    word.store(1, std::memory_order_release);
    Tasking_Futex::Futex_Wake(&word, 1);
    Await_Word(word, 2, never, spin);
  }
  done = true;
  word.store(3, std::memory_order_release);
  Tasking_Futex::Futex_Wake(&word, 1);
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
  using PING = Entry<1, Empty_Params>;
  void Body() {
    for (;;) Tasking::Accept<PING>([](Empty_Params&) {});
  }
};

// One entry call with an empty accept body, between the environment task and a server task.
void BM_Entry_Call_Simple_Accept(benchmark::State& state) {
  Tasking::Master_Scope master;
  Tasking::Task<Simple_Server> server(master, "SERVER");
  Empty_Params p;
  for (auto _ : state) Tasking::Call<Simple_Server::PING>(server, p);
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
  Tasking::Master_Scope master;
  Tasking::Task<Simple_Server> server(master, "SERVER");
  Empty_Params p;
  for (auto _ : state) {
    Busy_Wait(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    Tasking::Call<Simple_Server::PING>(server, p);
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
      Tasking_Futex::Futex_Wake(&word, 1);
    }
  });
  for (auto _ : state) {
    Busy_Wait(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    word.store(1, std::memory_order_release);
    Tasking_Futex::Futex_Wake(&word, 1);
    Await_Word(word, 2, never, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  done = true;
  word.store(3, std::memory_order_release);
  Tasking_Futex::Futex_Wake(&word, 1);
  partner.join();
}
BENCHMARK(BM_Futex_PingPong_Partner_Asleep)->UseManualTime()->Iterations(2000);

// A server like the stack program's: a selective accept with two open alternatives and a
// terminate alternative, empty bodies.
struct Select_Server {
  static constexpr int Num_Entries = 2;
  using PUSH = Entry<1, Empty_Params>;
  using POP = Entry<2, Empty_Params>;
  void Body() {
    for (;;) {
      Tasking::Selective_Accept select(3);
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
  Tasking::Master_Scope master;
  Tasking::Task<Select_Server> server(master, "SERVER");
  Empty_Params p;
  bool push = true;
  for (auto _ : state) {
    if (push) {
      Tasking::Call<Select_Server::PUSH>(server, p);
    } else {
      Tasking::Call<Select_Server::POP>(server, p);
    }
    push = !push;
  }
}
BENCHMARK(BM_Entry_Call_Selective_Accept)->UseRealTime();

// A task that makes kCalls calls with an empty parameter block on one server.
struct Contending_Caller {
  static constexpr int Num_Entries = 0;
  static constexpr int kCalls = 1000;
  Tasking_Types_Pkg::Task_Obj_Header* server;
  explicit Contending_Caller(Tasking_Types_Pkg::Task_Obj_Header* s) : server(s) {}
  void Body() {
    Empty_Params p;
    for (int i = 0; i < kCalls; ++i) Tasking::Call<Simple_Server::PING>(*server, p);
  }
};

// Contention: `callers` tasks each make 1000 entry calls on one simple-accept server at once;
// the time is per round of calls, the rate is completed calls per second (creating the callers
// is included, about 1% of it).
void BM_Entry_Call_Contended(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  constexpr int kCalls = Contending_Caller::kCalls;
  Tasking::Master_Scope master;
  Tasking::Task<Simple_Server> server(master, "SERVER");
  for (auto _ : state) {
    Tasking::Master_Scope round;
    std::vector<std::unique_ptr<Tasking::Task<Contending_Caller>>> tasks;
    for (int c = 0; c < callers; ++c) {
      tasks.push_back(
          std::make_unique<Tasking::Task<Contending_Caller>>(round, "CALLER", &server.Object()));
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

struct Empty_Task {
  static constexpr int Num_Entries = 0;
  void Body() {}
};

// Creating, activating and finishing a group of `tasks` tasks in one scope (the scope's end
// waits for all of them).
void BM_Create_Activate_Finish(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Tasking::Master_Scope master;
    Tasking::Task_Array<Empty_Task> tasks(master, n, "EMPTY");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Create_Activate_Finish)->ArgName("tasks")->Arg(1)->Arg(10000)->UseRealTime();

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

}  // namespace

// The benchmarks run on the main thread, which must be the environment task.
int main(int argc, char** argv) {
  Tasking_Interface::Init_Environment_TCB();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Tasking_Interface::Finalize_Default_Master();
  return 0;
}
