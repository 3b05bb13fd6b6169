// Thread baselines: what the operating system charges for the threads the tasking layer creates,
// with the tasking layer's default stack of 256 KiB.
//
//   BM_ThreadCreateJoin/threads:N   pthread_create of N threads that return at once, then
//                                   pthread_join of all N (N = 1 and 10,000).
//   BM_ThreadCreateJoinOwnStack/threads:N  the same with stacks the program gives (one mapping
//                                   of N guarded 256 KiB stacks, made once and reused), as the
//                                   tasking layer does for its default stacks.
//   BM_ThreadCreateStart/threads:N  create N threads that all stay alive, until the last one has
//                                   started running (N = 23,170, the largest matrix order, one
//                                   thread per row). Releasing and joining them is not timed.
//
// 23,170 live threads come close to this machine's process id limit: run the case alone
// (--benchmark_filter=BM_ThreadCreateStart), never beside another test that makes that many.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/baselines/waiters.h"

namespace baselines {
namespace {

constexpr size_t kStackBytes = 256 * 1024;

class StackAttr {
 public:
  StackAttr() {
    pthread_attr_init(&attr_);
    pthread_attr_setstacksize(&attr_, kStackBytes);
  }
  ~StackAttr() { pthread_attr_destroy(&attr_); }
  const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_;
};

void* ReturnAtOnce(void*) {
  return nullptr;
}

void SkipWithCreateError(benchmark::State& state, int err, int created) {
  state.SkipWithError(
      ("pthread_create failed after " + std::to_string(created) + " threads: " + std::strerror(err))
          .c_str());
}

void BM_ThreadCreateJoin(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  StackAttr attr;
  std::vector<pthread_t> threads(n);
  for (auto _ : state) {
    int created = 0;
    int err = 0;
    while (created < n &&
           (err = pthread_create(&threads[created], attr.get(), ReturnAtOnce, nullptr)) == 0) {
      ++created;
    }
    for (int i = 0; i < created; ++i) pthread_join(threads[i], nullptr);
    if (created < n) {
      SkipWithCreateError(state, err, created);
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// N stacks of kStackBytes in one mapping, each above a guard page; unmapped at the end.
class StackMapping {
 public:
  explicit StackMapping(int n) {
    bytes_ = kSlotBytes * static_cast<size_t>(n);
    void* base = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    base_ = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
    for (int i = 0; base_ != nullptr && i < n; ++i) {
      if (mprotect(base_ + kSlotBytes * i, kGuardBytes, PROT_NONE) != 0) {
        munmap(base_, bytes_);
        base_ = nullptr;
      }
    }
  }
  ~StackMapping() {
    if (base_ != nullptr) munmap(base_, bytes_);
  }
  bool ok() const { return base_ != nullptr; }
  char* stack(int i) const { return base_ + kSlotBytes * i + kGuardBytes; }

  // Room above the stack for what the thread library keeps at its top (its descriptor and the
  // static thread-local storage).
  static constexpr size_t kGuardBytes = 4096;
  static constexpr size_t kTopBytes = 64 * 1024;
  static constexpr size_t kSlotBytes = kGuardBytes + kStackBytes + kTopBytes;

 private:
  size_t bytes_ = 0;
  char* base_ = nullptr;
};

void BM_ThreadCreateJoinOwnStack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  StackMapping stacks(n);
  if (!stacks.ok()) {
    state.SkipWithError("no mapping for the stacks");
    return;
  }
  std::vector<pthread_attr_t> attrs(n);
  for (int i = 0; i < n; ++i) {
    pthread_attr_init(&attrs[i]);
    pthread_attr_setstack(&attrs[i], stacks.stack(i), kStackBytes + StackMapping::kTopBytes);
  }
  std::vector<pthread_t> threads(n);
  for (auto _ : state) {
    int created = 0;
    int err = 0;
    while (created < n &&
           (err = pthread_create(&threads[created], &attrs[created], ReturnAtOnce, nullptr)) == 0) {
      ++created;
    }
    for (int i = 0; i < created; ++i) pthread_join(threads[i], nullptr);
    if (created < n) {
      SkipWithCreateError(state, err, created);
      break;
    }
  }
  for (auto& attr : attrs) pthread_attr_destroy(&attr);
  state.SetItemsProcessed(state.iterations() * n);
}

// Threads of BM_ThreadCreateStart: the last to start wakes the creator, then all of them wait
// for the release word before they return.
struct StartGate {
  int expected = 0;
  std::atomic<int> started{0};
  FutexWaiter all_started;
  std::atomic<uint32_t> released{0};
};

void* CountAndHold(void* arg) {
  auto* gate = static_cast<StartGate*>(arg);
  // acq_rel: the last thread's increment sees every earlier one; no data travels with it.
  if (gate->started.fetch_add(1, std::memory_order_acq_rel) + 1 == gate->expected) {
    gate->all_started.Post();
  }
  while (gate->released.load(std::memory_order_acquire) == 0) FutexWait(&gate->released, 0);
  return nullptr;
}

void ReleaseAndJoin(StartGate& gate, std::vector<pthread_t>& threads, int created) {
  gate.released.store(1, std::memory_order_release);
  FutexWake(&gate.released, INT32_MAX);
  for (int i = 0; i < created; ++i) pthread_join(threads[i], nullptr);
}

void BM_ThreadCreateStart(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  StackAttr attr;
  std::vector<pthread_t> threads(n);
  for (auto _ : state) {
    StartGate gate;
    gate.expected = n;
    auto start = std::chrono::steady_clock::now();
    int created = 0;
    int err = 0;
    while (created < n &&
           (err = pthread_create(&threads[created], attr.get(), CountAndHold, &gate)) == 0) {
      ++created;
    }
    if (created < n) {
      ReleaseAndJoin(gate, threads, created);
      SkipWithCreateError(state, err, created);
      return;
    }
    gate.all_started.Wait();
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    ReleaseAndJoin(gate, threads, created);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ThreadCreateJoin)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreadCreateJoinOwnStack)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreadCreateStart)
    ->ArgName("threads")
    ->Arg(23170)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace baselines

BENCHMARK_MAIN();
