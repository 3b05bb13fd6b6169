// The kernel's floor for creating the matrix program's workers: COUNT raw threads with stacks of
// STACK_KIB KiB, each started and waiting on a futex, then released and joined. Nothing of the
// tasking layer; one configuration per run (a fresh process, as the product starts with one).
//
//   creation_floor library CREATORS [COUNT [STACK_KIB]]
//       stacks from the thread library (pthread_attr_setstacksize): a mapping and a guard page
//       of its own per thread
//   creation_floor one_mapping CREATORS [COUNT [STACK_KIB]]
//       stacks cut from one anonymous mapping made first (pthread_attr_setstack), no guard pages
//
// CREATORS threads create COUNT / CREATORS threads each at once (1: the main thread alone). The
// time to start counts from before the first creation (and the one mapping) until every thread
// has started and said so; the time to release counts from the release until every thread is
// joined (and the mapping unmapped). Prints one line:
//   <mode> <creators> <count> <start_ns> <release_ns>
// Exit status 1 (with a message) when a thread or the mapping cannot be made.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/floors/spread_creation.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps only if *word still equals `expected`; any return may be spurious.
void Futex_Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}
void Futex_Wake(std::atomic<std::uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

struct Shared {
  std::atomic<std::uint32_t> started{0};   // threads that have started; the last one wakes main
  std::atomic<std::uint32_t> released{0};  // 1 once main lets every thread end
  std::uint32_t count = 0;
};

// A created thread: says it has started, then waits for the release.
void* Waiting_Body(void* arg) {
  Shared& shared = *static_cast<Shared*>(arg);
  if (shared.started.fetch_add(1, std::memory_order_acq_rel) + 1 == shared.count) {
    Futex_Wake(&shared.started, 1);
  }
  while (shared.released.load(std::memory_order_acquire) == 0) Futex_Wait(&shared.released, 0);
  return nullptr;
}

struct Plan {
  bool one_mapping = false;
  int count = 4000;
  std::size_t stack = 256 * 1024;
  floors::Stack_Mapping stacks;  // the one mapping, count x stack bytes
  Shared shared;
  std::vector<pthread_t> threads;
  std::atomic<bool> failed{false};
};

// Creates threads [first, last) of the plan.
void Create_Range(Plan& plan, int first, int last) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (!plan.one_mapping) pthread_attr_setstacksize(&attr, plan.stack);
  for (int i = first; i < last; ++i) {
    if (plan.one_mapping) pthread_attr_setstack(&attr, plan.stacks.Stack(i), plan.stack);
    if (pthread_create(&plan.threads[i], &attr, Waiting_Body, &plan.shared) != 0) {
      plan.failed = true;
      break;
    }
  }
  pthread_attr_destroy(&attr);
}

long long Since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "library") != 0 && std::strcmp(argv[1], "one_mapping"))) {
    std::fprintf(stderr,
                 "usage: creation_floor library|one_mapping CREATORS [COUNT [STACK_KIB]]\n");
    return 2;
  }
  Plan plan;
  plan.one_mapping = std::strcmp(argv[1], "one_mapping") == 0;
  const int creators = std::max(1, std::atoi(argv[2]));
  if (argc > 3) plan.count = std::max(1, std::atoi(argv[3]));
  if (argc > 4) plan.stack = static_cast<std::size_t>(std::max(16, std::atoi(argv[4]))) * 1024;
  plan.shared.count = static_cast<std::uint32_t>(plan.count);
  plan.threads.resize(static_cast<std::size_t>(plan.count));

  const auto t0 = Clock::now();
  if (plan.one_mapping && !plan.stacks.Map(plan.count, plan.stack)) {
    std::perror("creation_floor: mmap");
    return 1;
  }
  if (!floors::Create_Spread(plan.count, creators,
                             [&plan](int first, int last) { Create_Range(plan, first, last); })) {
    std::fprintf(stderr, "creation_floor: a creating thread could not be made\n");
    return 1;
  }
  if (plan.failed) {
    std::fprintf(stderr, "creation_floor: a thread could not be created\n");
    return 1;  // the created threads stay waiting; the process ends them
  }
  for (std::uint32_t s;
       (s = plan.shared.started.load(std::memory_order_acquire)) != plan.shared.count;) {
    Futex_Wait(&plan.shared.started, s);
  }
  const long long start_ns = Since(t0);

  const auto t1 = Clock::now();
  plan.shared.released.store(1, std::memory_order_release);
  Futex_Wake(&plan.shared.released, INT32_MAX);
  for (auto& t : plan.threads) pthread_join(t, nullptr);
  plan.stacks.Unmap();
  const long long release_ns = Since(t1);

  std::printf("%s %d %d %lld %lld\n", argv[1], creators, plan.count, start_ns, release_ns);
  return 0;
}
