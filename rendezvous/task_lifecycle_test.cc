// The life of a task's thread: its stack (size, guard, one per live task, map entries, memory
// given back once the threads are joined), the activation report of many tasks at once, the
// start tree's reach (the tasks of its own list only), and the spare threads of a long list.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rendezvous/internal/cpu_count.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/task_spares.h"
#include "rendezvous/internal/task_stacks.h"
#include "rendezvous/internal/tasking_types_pkg.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace {

using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Array;

// Joins every task thread; the tasks of earlier tests have all terminated, so each of their
// threads ends and comes to the pool.
void Join_All_Task_Threads() {
  while (rendezvous::TCB_Pool::Testing_Unjoined_Threads() > 0) {
    rendezvous::TCB_Pool::Testing_Join_Released_Threads();
    std::this_thread::yield();
  }
}

// Uses about `frames` KiB of stack: every frame holds 1 KiB that is written and read back.
// Returns frames * (frames + 1) / 2, so that the caller can tell the recursion ran.
[[gnu::noinline]] std::int64_t Use_Stack(int frames) {
  volatile char block[1024];
  for (std::size_t i = 0; i < sizeof block; i += 64) block[i] = static_cast<char>(frames);
  if (frames == 0) return 0;
  const std::int64_t below = Use_Stack(frames - 1);
  // The block is used after the call, so the recursion is not turned into a loop (clang does,
  // unless its frame is seen to live across the call).
  asm volatile("" : : "r"(&block[0]) : "memory");
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < sizeof block; i += 64) sum += block[i] == static_cast<char>(frames);
  return below + frames + (sum == 16 ? 0 : 1'000'000);
}

struct Stack_Report {
  std::int64_t sum = 0;
  std::uintptr_t address = 0;  // of a local of the task body
};

// A task that uses `Frames` KiB of a stack of `Size` bytes, then reports at its one entry.
template <std::size_t Size, int Frames>
struct Stack_User {
  static constexpr int Num_Entries = 1;
  static constexpr std::size_t Storage_Size = Size;
  using REPORT = Entry<1, Stack_Report, Stack_User>;
  void Body() {
    const std::int64_t sum = Use_Stack(Frames);
    int local = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(&local);
    rendezvous::Tasking::Accept<REPORT>([&](Stack_Report& r) {
      r.sum = sum;
      r.address = address;
    });
  }
};

template <std::size_t Size, int Frames>
std::int64_t Run_Stack_User() {
  Master_Scope master;
  Task<Stack_User<Size, Frames>> task(master, "STACK_USER");
  Stack_Report r;
  rendezvous::Tasking::Call<typename Stack_User<Size, Frames>::REPORT>(task, r);
  return r.sum;
}

constexpr std::int64_t Triangle(int n) {
  return std::int64_t{n} * (n + 1) / 2;
}

// A task's stack holds what its Storage_Size asks for: the default (0 or the default size,
// from a shared mapping) and other sizes (from the thread library), each used to about 5/8
// (frames are larger under a sanitizer).
TEST(Task_Stack, HoldsTheRequestedSize) {
  struct Case {
    const char* what;
    std::int64_t (*run)();
    std::int64_t want;
  };
  constexpr std::size_t kDefault = rendezvous::Task_Stacks::kDefault_Storage_Size;
  const Case cases[] = {
      {"default (0), 160 KiB used", &Run_Stack_User<0, 160>, Triangle(160)},
      {"default size given, 160 KiB used", &Run_Stack_User<kDefault, 160>, Triangle(160)},
      {"1 MiB, 640 KiB used", &Run_Stack_User<1024 * 1024, 640>, Triangle(640)},
      {"128 KiB, 80 KiB used", &Run_Stack_User<128 * 1024, 80>, Triangle(80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.want);
  }
}

// Overflowing a default stack ends in the guard below it (the process is killed by the fault),
// and does not run on into the stack below it in the same mapping: the first task of a fresh
// process has that stack, and the second overflows by less than the whole first stack. Both ways
// of making a guard: a guard region, and mprotect (as on a kernel without guard regions).
void Overflow_Above_Another_Task(bool guard_regions) {
  rendezvous::Task_Stacks::Testing_Use_Guard_Regions(guard_regions);
  Master_Scope master;
  Task<Stack_User<0, 1>> below(master, "BELOW");
  Task<Stack_User<0, 400>> overflowing(master, "OVERFLOWING");  // 400 KiB on 256 KiB
  Stack_Report r;
  rendezvous::Tasking::Call<Stack_User<0, 400>::REPORT>(overflowing, r);
  rendezvous::Tasking::Call<Stack_User<0, 1>::REPORT>(below, r);
}

TEST(Task_Stack_DeathTest, OverflowHitsTheGuard) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "death tests of a threaded process are not run under ThreadSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs in a fresh process
  for (const bool guard_regions : {true, false}) {
    SCOPED_TRACE(guard_regions ? "guard region" : "mprotect");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer catches the fault, reports the overflow and exits.
    EXPECT_DEATH(Overflow_Above_Another_Task(guard_regions), "stack-overflow");
#else
    EXPECT_EXIT(Overflow_Above_Another_Task(guard_regions), testing::KilledBySignal(SIGSEGV), "");
#endif
  }
}

// The map entries of /proc/self/maps, as [start, end) pairs.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Map_Entries() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> entries;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    fields >> std::hex >> start >> dash >> end;
    entries.emplace_back(start, end);
  }
  return entries;
}

// How many distinct map entries hold the given addresses.
int Entries_Holding(const std::vector<std::uintptr_t>& addresses) {
  const auto entries = Map_Entries();
  std::set<std::size_t> holding;
  for (const std::uintptr_t a : addresses) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first <= a && a < entries[i].second) holding.insert(i);
    }
  }
  return static_cast<int>(holding.size());
}

// Tasks that exist at once never share a stack, also across the mappings of many stacks; and
// once their threads are joined the mappings go back (one spare may stay).
TEST(Task_Stack, LiveTasksHaveStacksOfTheirOwnAndTheMemoryGoesBackAfterTheJoins) {
  using User = Stack_User<0, 4>;
  for (int tasks : {1, 64, 65, 200}) {
    SCOPED_TRACE(tasks);
    Join_All_Task_Threads();
    std::vector<std::uintptr_t> addresses;
    {
      Master_Scope master;
      Task_Array<User> users(master, tasks, "STACK_USER");
      for (int i = 0; i < tasks; ++i) {
        Stack_Report r;
        rendezvous::Tasking::Call<User::REPORT>(users[i],
                                                r);  // each task waits here: all are alive
        ASSERT_EQ(r.sum, Triangle(4));
        addresses.push_back(r.address);
      }
      EXPECT_GE(rendezvous::Task_Stacks::Testing_Stack_Slabs(), (tasks + 63) / 64);
      // Guard regions leave a slab one map entry (mprotect guards make each stack an entry of
      // its own), so that 23,170 stacks stay far below the process's limit on map entries.
      if (rendezvous::Task_Stacks::Testing_Guard_Regions_Used()) {
        EXPECT_LE(Entries_Holding(addresses), rendezvous::Task_Stacks::Testing_Stack_Slabs());
      }
    }
    std::sort(addresses.begin(), addresses.end());
    for (std::size_t i = 1; i < addresses.size(); ++i) {
      EXPECT_GE(addresses[i] - addresses[i - 1], rendezvous::Task_Stacks::kDefault_Storage_Size)
          << "tasks " << i - 1 << " and " << i << " (in address order) share a stack";
    }
    Join_All_Task_Threads();
    EXPECT_LE(rendezvous::Task_Stacks::Testing_Stack_Slabs(), 1);
  }
}

// ---- Activation of many tasks at once ----

// Writes its mark while it elaborates (before its report), fails there when told to, and counts
// its body's run.
struct Marking_Task {
  static constexpr int Num_Entries = 0;
  static inline std::atomic<int> ran{0};
  int* mark;  // the activator's; written by the task before its report, read by the activator
  bool fail;
  Marking_Task(int* m, bool f) : mark(m), fail(f) {}
  void Elaborate() {
    *mark = 1;
    if (fail) throw rendezvous::errors::Constraint_Error();
  }
  void Body() { ran.fetch_add(1, std::memory_order_relaxed); }
};

// The activator returns only after every task of its list has reported, whether a report is a
// success or a failure: each task's mark is there (a plain write, ordered by the report alone,
// which ThreadSanitizer checks), TASKING_ERROR comes exactly when a task failed, and every task
// that reported success runs its body. The tasks are started as a tree over the list, so the
// lists cover its shapes (a root alone, a full and a partial last share) and failures of tasks
// that start others (positions 0 to 2), whose shares must be started all the same.
TEST(Activation_Report, EveryTaskHasReportedWhenActivationReturns) {
  struct Case {
    int tasks;
    std::vector<int> failing;  // positions, 0-based
  };
  const Case cases[] = {
      {1, {}},  {1, {0}},  {2, {}},    {3, {0}},     {7, {0, 1, 2}},
      {8, {2}}, {300, {}}, {300, {0}}, {300, {299}}, {300, {7, 150, 151}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tasks << " tasks, " << c.failing.size() << " failing");
    Marking_Task::ran = 0;
    std::vector<int> marks(static_cast<std::size_t>(c.tasks), 0);
    {
      Master_Scope master;
      rendezvous::Tasking::Activation_Group group;
      std::vector<std::unique_ptr<Task<Marking_Task>>> tasks;
      for (int i = 0; i < c.tasks; ++i) {
        const bool fail = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
        tasks.push_back(
            std::make_unique<Task<Marking_Task>>(master, group, "MARKING", &marks[i], fail));
      }
      if (c.failing.empty()) {
        EXPECT_NO_THROW(group.Activate());
      } else {
        EXPECT_THROW(group.Activate(), rendezvous::errors::Tasking_Error);
      }
      EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), c.tasks);
      master.Complete();
    }
    EXPECT_EQ(Marking_Task::ran.load(), c.tasks - static_cast<int>(c.failing.size()));
  }
}

// Counts its start (before its report, so the activator sees the count) and ends.
std::atomic<int> g_started_bodies{0};
void Count_And_Report(void*, void*) {
  g_started_bodies.fetch_add(1, std::memory_order_relaxed);  // ordered by the report
  rendezvous::Tasking_Interface::RTS_Activation_Succeeded();
}

// A list's start tree reaches no task of another list, even when the blocks have started
// others in an earlier tree (what a block's former life left behind must not start anything):
// of two lists created from reused blocks, activating one leaves every task of the other
// unstarted, its thread still at the start word, until that list is activated in its turn.
TEST(Activation_Start, StartsOnlyTheTasksOfItsOwnList) {
  using rendezvous::Tasking_Types_Pkg::Activation_List;
  using rendezvous::Tasking_Types_Pkg::Master_Record;
  using rendezvous::Tasking_Types_Pkg::Task_Obj_Header;
  constexpr int kTasks = 15;
  static const bool elaborated = true;
  // Appends kTasks tasks to the list.
  const auto create = [](Activation_List* list, Master_Record* master, Task_Obj_Header* objects) {
    for (int i = 0; i < kTasks; ++i) {
      rendezvous::Tasking_Interface::RTS_Initialize_Task_With_Name(
          0, list, master, &Count_And_Report, nullptr, &objects[i], 0, &elaborated, 0, "COUNTING");
    }
  };
  Join_All_Task_Threads();
  {  // the blocks' former lives: one list of 2 * kTasks tasks, started, ended and joined
    Master_Record master;
    Activation_List list;
    Task_Obj_Header objects[2 * kTasks];
    rendezvous::Tasking_Interface::RTS_Init_Master(&master, false);
    rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&list);
    create(&list, &master, objects);
    create(&list, &master, objects + kTasks);
    rendezvous::Tasking_Interface::RTS_Activate_Tasks(&list);
    rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&master);
  }
  Join_All_Task_Threads();
  g_started_bodies = 0;
  Master_Record master;
  Activation_List waiting, started;
  Task_Obj_Header waiting_objects[kTasks], started_objects[kTasks];
  rendezvous::Tasking_Interface::RTS_Init_Master(&master, false);
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&waiting);
  rendezvous::Tasking_Interface::RTS_Initialize_Activation_List(&started);
  create(&waiting, &master, waiting_objects);
  create(&started, &master, started_objects);
  rendezvous::Tasking_Interface::RTS_Activate_Tasks(&started);
  EXPECT_EQ(g_started_bodies.load(), kTasks);
  int started_early = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (waiting_objects[i].TCB->Start_Word.load() != rendezvous::Tasking_Types_Pkg::kStart_Wait) {
      ADD_FAILURE() << "task " << i << " of the list not yet activated has been started";
      ++started_early;
    }
  }
  if (started_early == 0) {  // (a task started early would never report to its own list)
    rendezvous::Tasking_Interface::RTS_Activate_Tasks(&waiting);
    EXPECT_EQ(g_started_bodies.load(), 2 * kTasks);
  }
  rendezvous::Tasking_Interface::RTS_Finalize_And_Pop(&master);
}

// ---- Spare threads of a long list ----

// Counts its run, and whether its thread had run a body before (a thread-local left set) or
// lacks the signal the creator blocked.
struct Fresh_Thread_Task {
  static constexpr int Num_Entries = 0;
  static inline std::atomic<int> ran{0};
  static inline std::atomic<int> reused{0};
  static inline std::atomic<int> wrong_mask{0};
  static inline thread_local int runs_on_this_thread = 0;
  void Body() {
    if (runs_on_this_thread++ != 0) reused.fetch_add(1);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (sigismember(&mask, SIGUSR1) != 1) wrong_mask.fetch_add(1);
    ran.fetch_add(1);
  }
};

// Waits until the current task's batch has a spare ready. False after 10 s: the links stopped
// making spares (on two CPUs or more one is always on its way once the batch is open).
int Spares_Ready() {
  return rendezvous::Task_Spares::Testing_Spares_Ready(
      rendezvous::TCB_Pool::Block_Of(rendezvous::Task_Control::Self())->Spares);
}

bool Wait_For_A_Spare() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Spares_Ready() == 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// From the kFirst_Spare_At-th task of a list on, a creation may be given a spare thread made on
// another CPU (the test waits for one before the first such creation, so that one gets one). A
// task on a spare runs its body once, on a thread that ran no body before, with the creator's
// signal mask; a creation given a spare still fails at that creation when no thread or block
// can be had, and no task of the list ever runs; and nothing of the batch is left once the
// scope is left: no spare waits (every thread can be joined).
TEST(Spare_Threads, ALongListGetsFreshThreadsAndFailsAtTheSameCreation) {
  if (rendezvous::Cpu_Count::Usable() < 2) GTEST_SKIP() << "one CPU: a list makes no spares";
  constexpr int kFirst = rendezvous::Task_Spares::kFirst_Spare_At;
  struct Case {
    const char* what;
    int tasks;
    int fail_at;  // 1-based creation that fails; 0: none
    void (*fail)(int n);
  };
  const Case cases[] = {
      {"all activated", 40, 0, nullptr},
      {"all activated, a long list", 400, 0, nullptr},
      {"no thread at a creation given a spare", 40, kFirst + 1,
       &rendezvous::Task_Life::Testing_Fail_Thread_Creation},
      {"no block at a creation given a spare", 40, kFirst + 1,
       &rendezvous::TCB_Pool::Testing_Fail_Block_Allocation},
  };
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Join_All_Task_Threads();
    Fresh_Thread_Task::ran = 0;
    Fresh_Thread_Task::reused = 0;
    Fresh_Thread_Task::wrong_mask = 0;
    const int taken_before = rendezvous::Task_Spares::Testing_Spares_Taken();
    bool refused = false;
    {
      Master_Scope master;
      rendezvous::Tasking::Activation_Group group;
      std::vector<std::unique_ptr<Task<Fresh_Thread_Task>>> tasks;
      if (c.fail != nullptr) c.fail(c.fail_at);
      try {
        for (int i = 0; i < c.tasks; ++i) {
          if (i == kFirst) {
            ASSERT_TRUE(Wait_For_A_Spare()) << "before creation " << i + 1;
          }
          tasks.push_back(std::make_unique<Task<Fresh_Thread_Task>>(master, group, "FRESH"));
        }
        group.Activate();
      } catch (const rendezvous::errors::Storage_Error&) {
        refused = true;
      }
      master.Complete();
      EXPECT_EQ(Spares_Ready(), 0);
    }
    const int taken = rendezvous::Task_Spares::Testing_Spares_Taken() - taken_before;
    if (c.fail_at != 0) {
      EXPECT_EQ(taken, 1);  // the failing creation's, released
    } else {
      EXPECT_GE(taken, 1);
      EXPECT_LE(taken, c.tasks - kFirst);
    }
    EXPECT_EQ(refused, c.fail_at != 0);
    EXPECT_EQ(Fresh_Thread_Task::ran.load(), refused ? 0 : c.tasks);
    EXPECT_EQ(Fresh_Thread_Task::reused.load(), 0);
    EXPECT_EQ(Fresh_Thread_Task::wrong_mask.load(), 0);
    Join_All_Task_Threads();  // returns only when every spare's thread has ended
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// However long the list and however many CPUs, one link at a time makes spares beside the
// creator (more, on a busy machine, leave the threads they make a slice late at their wakes),
// and spares are still made and taken.
TEST(Spare_Threads, OneLinkAtATime) {
  if (rendezvous::Cpu_Count::Usable() < 3) GTEST_SKIP() << "fewer than two links possible";
  Join_All_Task_Threads();
  rendezvous::Task_Spares::Testing_Most_Links_At_Once();
  const int taken_before = rendezvous::Task_Spares::Testing_Spares_Taken();
  Fresh_Thread_Task::ran = 0;
  {
    Master_Scope master;
    rendezvous::Tasking::Activation_Group group;
    std::vector<std::unique_ptr<Task<Fresh_Thread_Task>>> tasks;
    for (int i = 0; i < 400; ++i) {
      if (i == rendezvous::Task_Spares::kFirst_Spare_At) {
        ASSERT_TRUE(Wait_For_A_Spare());
      }
      tasks.push_back(std::make_unique<Task<Fresh_Thread_Task>>(master, group, "LINKED"));
    }
    group.Activate();
    master.Complete();
  }
  Join_All_Task_Threads();
  EXPECT_EQ(rendezvous::Task_Spares::Testing_Most_Links_At_Once(), 1);
  EXPECT_GE(rendezvous::Task_Spares::Testing_Spares_Taken() - taken_before, 1);
  EXPECT_EQ(Fresh_Thread_Task::ran.load(), 400);
}

}  // namespace
