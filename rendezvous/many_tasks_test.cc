// As many tasks at once as the default stack size allows on this machine's kind: each is
// created, activated, called once and waited for. Run alone (RESOURCE_LOCK many_threads): it
// takes most of the machine's process ids. Not under a sanitizer: its per-thread mappings make
// that many threads exceed the process's mapping limit, whatever the layer does.
#include <gtest/gtest.h>

#include <atomic>

#include "rendezvous/tasking.h"

namespace {

struct Worker {
  static constexpr int Num_Entries = 1;
  using WORK = rendezvous::Tasking::Entry<1, int, Worker>;
  static inline std::atomic<int> done{0};
  void Body() {
    rendezvous::Tasking::Accept<WORK>([](int& v) { v += 1; });
    done++;
  }
};

TEST(ManyTasks, TwentyThreeThousandTasksExistAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's per-thread mappings do not fit 23,000 threads";
#endif
  constexpr int kTasks = 23000;
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Worker> workers(master, kTasks, "WORKER");
    ASSERT_EQ(workers.size(), kTasks);
    for (int i = 0; i < kTasks; ++i) {
      int v = i;
      rendezvous::Tasking::Call<Worker::WORK>(workers[i], v);
      ASSERT_EQ(v, i + 1);
    }
  }
  EXPECT_EQ(Worker::done.load(), kTasks);
}

}  // namespace
