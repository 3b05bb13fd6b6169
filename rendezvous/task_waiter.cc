#include "rendezvous/task_waiter.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "rendezvous/futex.h"

namespace Tasking_Types_Pkg {
namespace {

constexpr std::uint32_t kMin_Spin = 256;   // about a cross-CPU round trip
constexpr std::uint32_t kMax_Spin = 1024;  // a pause is 10 to 150 cycles: tens of microseconds

// Relaxed throughout: these counters only steer how long to spin, never what a wait returns.
std::atomic<int> g_running_tasks{1};  // tasks running a body, the environment task included
std::atomic<int> g_sleepers{0};       // tasks asleep in the futex

// The affinity mask, not the machine's CPU count: under taskset -c 0 the machine may have many
// CPUs online while every task of the process shares one.
int Count_Usable_Cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

int Cpu_Count() noexcept {
  static const int count = Count_Usable_Cpus();
  return count;
}

// Spinning pays only when the waker can be running on another CPU right now.
bool Spinning_May_Pay() noexcept {
  const int cpus = Cpu_Count();
  if (cpus < 2) return false;
  const int runnable =
      g_running_tasks.load(std::memory_order_relaxed) - g_sleepers.load(std::memory_order_relaxed);
  return runnable <= cpus;
}

}  // namespace

int Task_Waiter::Usable_Cpus() noexcept {
  return Cpu_Count();
}

void Task_Waiter::Task_Started() noexcept {
  g_running_tasks.fetch_add(1, std::memory_order_relaxed);
}
void Task_Waiter::Task_Ended() noexcept {
  g_running_tasks.fetch_sub(1, std::memory_order_relaxed);
}
int Task_Waiter::Runnable_Tasks() noexcept {
  return g_running_tasks.load(std::memory_order_relaxed) -
         g_sleepers.load(std::memory_order_relaxed);
}

// No counter of spinners: spinning is allowed only while every runnable task has a CPU of its
// own, so the spinners never outnumber the CPUs, and a shared counter bumped at every wait
// would move one more cache line between the two sides of every rendezvous.
bool Task_Waiter::Begin_Spin() noexcept {
  return Spinning_May_Pay();
}

// Watches the word for a permit for at most spin_budget_ rounds. The budget grows after a spin
// that found a permit and shrinks by an eighth after one that did not, within [kMin_Spin,
// kMax_Spin]. It shrinks slowly and never below a round trip's worth: once one side of a
// rendezvous sleeps, the other side's spins fail too, and a fast-shrinking budget would lock
// both into sleeping for every call.
bool Task_Waiter::Spin() noexcept {
  if (!Begin_Spin()) return false;
  bool got = false;
  for (std::uint32_t i = 0; i < spin_budget_; ++i) {
    if (word_.load(std::memory_order_relaxed) == kNotified) {
      std::uint32_t expected = kNotified;
      if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) {
        got = true;
        break;
      }
    }
    Cpu_Relax();
  }
  Adapt_Budget(got);
  return got;
}

// Stores only a changed budget: the field shares its line with the word that wakers read.
void Task_Waiter::Adapt_Budget(bool got) noexcept {
  const std::uint32_t now = spin_budget_;
  const std::uint32_t budget =
      got ? std::min(kMax_Spin, now + now / 4 + kMin_Spin) : std::max(kMin_Spin, now - now / 8);
  if (budget != now) spin_budget_ = static_cast<std::uint16_t>(budget);
}

void Task_Waiter::Yield_Cpu() noexcept {
  sched_yield();
}

void Task_Waiter::Sleep_Announced() noexcept {
  g_sleepers.fetch_add(1, std::memory_order_relaxed);
  Sleep_While_Parked();
  g_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Loops because the futex may return without a permit (a spurious wake, a signal); it ends
// only when the owner itself turns a permit (kNotified) back into kEmpty.
void Task_Waiter::Park_Slow() noexcept {
  if (Spin()) return;
  std::uint32_t expected = kEmpty;
  if (!word_.compare_exchange_strong(expected, kParked, std::memory_order_acquire)) {
    // The only other value the word can hold here is kNotified: a permit came meanwhile.
    word_.store(kEmpty, std::memory_order_relaxed);  // relaxed: the failed CAS was an acquire
    return;
  }
  g_sleepers.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    Sleep_While_Parked();
    expected = kNotified;
    if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) break;
  }
  g_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Returns when the word may have left kParked (or spuriously); the caller looks again.
void Task_Waiter::Sleep_While_Parked() noexcept {
#if defined(TASKING_WAITER_CONDVAR)
  // The waker's notify is made under sleep_lock_, so it cannot fall between this look at the
  // word and the wait.
  std::unique_lock<std::mutex> lock(sleep_lock_);
  while (word_.load(std::memory_order_relaxed) == kParked) sleep_cv_.wait(lock);
#else
  Tasking_Futex::Futex_Wait(&word_, kParked);
#endif
}

void Task_Waiter::Wake_Sleeper() noexcept {
#if defined(TASKING_WAITER_CONDVAR)
  std::lock_guard<std::mutex> lock(sleep_lock_);
  sleep_cv_.notify_one();
#else
  Tasking_Futex::Futex_Wake(&word_, 1);
#endif
}

}  // namespace Tasking_Types_Pkg
