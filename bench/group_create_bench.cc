// Creating small groups of tasks: a task that creates a group of 4 tasks in a master of its own,
// lets them end and leaves the master, over and over; one such task alone and 8 at once. Beside
// it the same with std::thread: a thread that creates 4 threads and joins them, over and over.
//
//   BM_Task_Groups_Of_4/creators:c     c creating tasks at once; items: the tasks of the groups
//   BM_Thread_Groups_Of_4/creators:c   c creating threads at once; items: the threads created
//   BM_Started_Thread_Groups_Of_4/creators:c
//       the floor for a group that is created first and started afterwards, as tasks are: each
//       thread is created waiting on a start word of its own (a futex), the group is started
//       once all four exist (a store and a wake each), each thread says it has started (the
//       last one wakes the creator, as the last activation report does) and ends, and the
//       creator joins them: std::thread's create and join plus the one sleep and wake per
//       thread and the creator's one wait that "created, then activated" costs
//
// The creators themselves are made in each iteration (1 or 8 against 1,000 group members each,
// under 1% of the work), so that every iteration starts from the same state.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace {

constexpr int kGroup = 4;
constexpr int kRounds = 250;  // groups per creator and iteration

struct Member_Task {
  static constexpr int Num_Entries = 0;
  void Body() {}
};

// Makes kRounds groups, one after the other, each in a master of its own that waits for them.
struct Group_Creator_Task {
  static constexpr int Num_Entries = 0;
  void Body() {
    for (int r = 0; r < kRounds; ++r) {
      rendezvous::Tasking::Master_Scope master;
      rendezvous::Tasking::Task_Array<Member_Task> group(master, kGroup, "MEMBER");
    }
  }
};

void BM_Task_Groups_Of_4(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  for (auto _ : state) {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Group_Creator_Task> tasks(master, creators, "CREATOR");
  }
  state.SetItemsProcessed(state.iterations() * creators * kRounds * kGroup);
}
BENCHMARK(BM_Task_Groups_Of_4)->ArgName("creators")->Arg(1)->Arg(8)->UseRealTime();

void Make_Thread_Groups() {
  std::thread group[kGroup];
  for (int r = 0; r < kRounds; ++r) {
    for (auto& t : group) t = std::thread([] {});
    for (auto& t : group) t.join();
  }
}

// Baseline: the same groups with std::thread create and join.
void BM_Thread_Groups_Of_4(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  std::vector<std::thread> threads(static_cast<std::size_t>(creators));
  for (auto _ : state) {
    for (auto& t : threads) t = std::thread(Make_Thread_Groups);
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * creators * kRounds * kGroup);
}
BENCHMARK(BM_Thread_Groups_Of_4)->ArgName("creators")->Arg(1)->Arg(8)->UseRealTime();

void Futex_Wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}
void Futex_Wake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// One group of the floor: kGroup threads created waiting, started, reported, joined.
void Make_Started_Thread_Groups() {
  std::atomic<std::uint32_t> start[kGroup];
  std::atomic<std::uint32_t> reported{0};
  std::thread group[kGroup];
  for (int r = 0; r < kRounds; ++r) {
    reported.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kGroup; ++i) {
      start[i].store(0, std::memory_order_relaxed);
      group[i] = std::thread([&word = start[i], &reported] {
        while (word.load(std::memory_order_acquire) == 0) Futex_Wait(word, 0);
        if (reported.fetch_add(1, std::memory_order_acq_rel) + 1 == kGroup) Futex_Wake(reported);
      });
    }
    for (auto& word : start) {
      word.store(1, std::memory_order_release);
      Futex_Wake(word);
    }
    for (std::uint32_t n; (n = reported.load(std::memory_order_acquire)) != kGroup;) {
      Futex_Wait(reported, n);
    }
    for (auto& t : group) t.join();
  }
}

// Floor: groups created first and started afterwards, with plain threads.
void BM_Started_Thread_Groups_Of_4(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  std::vector<std::thread> threads(static_cast<std::size_t>(creators));
  for (auto _ : state) {
    for (auto& t : threads) t = std::thread(Make_Started_Thread_Groups);
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * creators * kRounds * kGroup);
}
BENCHMARK(BM_Started_Thread_Groups_Of_4)->ArgName("creators")->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
