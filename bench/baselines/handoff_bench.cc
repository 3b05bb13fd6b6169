// Hand-off baselines: what one thread waking another costs with the plain primitives, measured
// the way the tasking layer's entry-call benchmarks measure a rendezvous.
//
//   BM_PingPong<W>      one round trip between two threads: A posts B, B posts A back.
//   BM_ManyToOne<W>     8 senders hand one request each at a time to 1 receiver and wait until it
//                       has taken it; items_per_second counts completed hand-offs.
//
// Run pinned (taskset -c 0) and on two cores (taskset -c 2,3): the pure spin needs a core per
// spinning thread and skips itself where it does not have them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/baselines/waiters.h"

namespace baselines {
namespace {

constexpr int kSenders = 8;
constexpr int kHandoffsPerSender = 10000;

template <class Waiter>
bool SkipIfTooFewCpus(benchmark::State& state, int threads) {
  if (UsableCpus() >= MinCpus<Waiter>(threads)) return false;
  state.SkipWithError(
      ("needs " + std::to_string(MinCpus<Waiter>(threads)) + " CPUs for its spinning threads")
          .c_str());
  return true;
}

// Round trip: the benchmark thread posts the partner and waits for the answer.
template <class Waiter>
void BM_PingPong(benchmark::State& state) {
  if (SkipIfTooFewCpus<Waiter>(state, 2)) return;
  Waiter to_partner;
  Waiter to_main;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      to_partner.Wait();
      // relaxed: the Post that follows the store releases it, and Wait above acquired.
      if (stop.load(std::memory_order_relaxed)) return;
      to_main.Post();
    }
  });
  for (auto _ : state) {
    to_partner.Post();
    to_main.Wait();
  }
  stop.store(true, std::memory_order_relaxed);
  to_partner.Post();
  partner.join();
}

// One request slot per sender, each on its own cache line, and the receiver's wake-up object.
template <class Waiter>
struct Hub {
  struct alignas(64) Sender {
    std::atomic<uint32_t> pending{0};
    Waiter reply;
  };
  Waiter receiver;
  Sender senders[kSenders];
};

// A sender: publish the request, wake the receiver, wait until it has been taken.
template <class Waiter>
void SendAll(Hub<Waiter>& hub, int index) {
  auto& self = hub.senders[index];
  for (int i = 0; i < kHandoffsPerSender; ++i) {
    // release: pairs with the receiver's acquire load of the slot.
    self.pending.store(1, std::memory_order_release);
    hub.receiver.Post();
    self.reply.Wait();
  }
}

// The receiver: take every pending request, answer it, sleep when none is left. A stale wake-up
// only costs one more scan, so the loop re-scans after every wait rather than trust the token.
template <class Waiter>
void ReceiveAll(Hub<Waiter>& hub) {
  int remaining = kSenders * kHandoffsPerSender;
  while (remaining > 0) {
    bool took = false;
    for (auto& sender : hub.senders) {
      if (sender.pending.load(std::memory_order_acquire) == 0) continue;
      // relaxed: the reply's Post below releases it to the sender before its next store.
      sender.pending.store(0, std::memory_order_relaxed);
      sender.reply.Post();
      --remaining;
      took = true;
    }
    if (!took) hub.receiver.Wait();
  }
}

template <class Waiter>
void BM_ManyToOne(benchmark::State& state) {
  if (SkipIfTooFewCpus<Waiter>(state, kSenders + 1)) return;
  for (auto _ : state) {
    Hub<Waiter> hub;
    std::latch ready(kSenders);
    std::latch go(1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        ready.count_down();
        go.wait();
        SendAll(hub, i);
      });
    }
    ready.wait();  // thread creation stays outside the measured time
    auto start = std::chrono::steady_clock::now();
    go.count_down();
    ReceiveAll(hub);
    auto stop = std::chrono::steady_clock::now();
    for (auto& t : senders) t.join();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kSenders * kHandoffsPerSender);
}

BENCHMARK_TEMPLATE(BM_PingPong, FutexWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, SpinFutexWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, SpinWaiter)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, CondvarWaiter)->UseRealTime();

BENCHMARK_TEMPLATE(BM_ManyToOne, FutexWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, SpinFutexWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, SpinWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ManyToOne, CondvarWaiter)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace baselines

BENCHMARK_MAIN();
