// Hand-off baselines: what one thread waking another costs with the plain primitives, measured
// the way the tasking layer's entry-call benchmarks measure a rendezvous.
//
//   BM_PingPong<W>      one round trip between two threads: A posts B, B posts A back.
//   BM_ManyToOne<W>     8 senders hand one request each at a time to 1 receiver and wait until it
//                       has taken it; items_per_second counts completed hand-offs.
//   BM_ManyToOne_List_Spin   the same 8 -> 1 with the requests pushed onto one lock-free list that
//                       the receiver takes whole in one exchange and serves oldest first, each
//                       side spinning on a word of its own (List_Hub): the pure spin to match.
//
// Run pinned (taskset -c 0) and on two cores (taskset -c 2,3): the pure spin needs a core per
// spinning thread and skips itself where it does not have them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/baselines/handoff_scenarios.h"
#include "bench/baselines/waiters.h"

namespace baselines {
namespace {

constexpr int kHandoffsPerSender = 10000;

template <class Waiter>
bool SkipIfTooFewCpus(benchmark::State& state, int threads) {
  if (UsableCpus() >= MinCpus<Waiter>(threads)) return false;
  state.SkipWithError(
      ("needs " + std::to_string(MinCpus<Waiter>(threads)) + " CPUs for its spinning threads")
          .c_str());
  return true;
}

// Round trip: the benchmark thread hands a value to the partner and waits for the answer.
template <class Waiter>
void BM_PingPong(benchmark::State& state) {
  if (SkipIfTooFewCpus<Waiter>(state, 2)) return;
  Echo_Partner<Waiter> partner;
  int v = 0;
  for (auto _ : state) v = partner.Round_Trip(v);
  benchmark::DoNotOptimize(v);
}

// kSenders senders against one receiver on a hub of type H: each sender's thread runs
// send(hub, i, kHandoffsPerSender), this thread receive(hub, total), which returns how many
// requests came out of order. Only the hand-offs are timed.
template <class H, class Send, class Receive>
void Run_Many_To_One(benchmark::State& state, Send send, Receive receive) {
  for (auto _ : state) {
    H hub;
    std::latch ready(kSenders);
    std::latch go(1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        ready.count_down();
        go.wait();
        send(hub, i, kHandoffsPerSender);
      });
    }
    ready.wait();  // thread creation stays outside the measured time
    auto start = std::chrono::steady_clock::now();
    go.count_down();
    const int out_of_order = receive(hub, kSenders * kHandoffsPerSender);
    auto stop = std::chrono::steady_clock::now();
    for (auto& t : senders) t.join();
    if (out_of_order != 0) {
      state.SkipWithError("the receiver saw requests out of order");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kSenders * kHandoffsPerSender);
}

template <class Waiter>
void BM_ManyToOne(benchmark::State& state) {
  if (SkipIfTooFewCpus<Waiter>(state, kSenders + 1)) return;
  Run_Many_To_One<Hub<Waiter>>(
      state, [](Hub<Waiter>& hub, int i, int n) { Send_All(hub, i, n); },
      [](Hub<Waiter>& hub, int total) { return Receive_All(hub, total); });
}

// The list hand-off: pure spin on both sides, so it needs a CPU for each sender and the receiver.
void BM_ManyToOne_List_Spin(benchmark::State& state) {
  if (SkipIfTooFewCpus<SpinWaiter>(state, kSenders + 1)) return;
  Run_Many_To_One<List_Hub>(
      state, [](List_Hub& hub, int i, int n) { Send_List(hub, i, n); },
      [](List_Hub& hub, int total) { return Receive_List(hub, total); });
}

BENCHMARK_TEMPLATE(BM_PingPong, FutexWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, SpinFutexWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, SpinWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, CondvarWaiter)->UseRealTime();

BENCHMARK_TEMPLATE(BM_ManyToOne, FutexWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, SpinFutexWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, SpinWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, CondvarWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyToOne_List_Spin)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace baselines

BENCHMARK_MAIN();
