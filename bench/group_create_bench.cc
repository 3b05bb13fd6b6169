// Creating small groups of tasks: a task that creates a group of 4 tasks in a master of its own,
// lets them end and leaves the master, over and over; one such task alone and 8 at once. Beside
// it the same with std::thread: a thread that creates 4 threads and joins them, over and over.
//
//   BM_Task_Groups_Of_4/creators:c     c creating tasks at once; items: the tasks of the groups
//   BM_Thread_Groups_Of_4/creators:c   c creating threads at once; items: the threads created
//
// The creators themselves are made in each iteration (1 or 8 against 1,000 group members each,
// under 1% of the work), so that every iteration starts from the same state.
#include <benchmark/benchmark.h>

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

}  // namespace
