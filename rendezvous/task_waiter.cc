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
std::atomic<long> g_ahead_sent{0};    // wakes ahead that woke a sleeper
std::atomic<long> g_ahead_taken{0};   // spins after a wake ahead that saw the call come
std::atomic<int> g_forced_reach{-1};  // Testing_Force_Wake_Ahead; -1: the policy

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

// The policy's reach: the CPUs left beside the caller, its acceptor and one more (the tasks
// that run after their rendezvous), capped.
int Policy_Reach() noexcept {
  static const int reach = [] {
    const int cpus = Cpu_Count();
    if (cpus < Task_Waiter::kMin_Cpus_To_Wake_Ahead) return 0;
    return std::min(Task_Waiter::kMax_Wake_Ahead, cpus - 3);
  }();
  return reach;
}

}  // namespace

int Task_Waiter::Usable_Cpus() noexcept {
  return Cpu_Count();
}

// relaxed: a test sets it before the tasks it steers run (their creation orders it).
int Task_Waiter::Wake_Ahead_Reach() noexcept {
  const int forced = g_forced_reach.load(std::memory_order_relaxed);
  return forced >= 0 ? forced : Policy_Reach();
}

// A free CPU for the task to be woken: fewer runnable tasks than CPUs. Not with a forced reach,
// so that a test sees the same wakes on one CPU as on many.
bool Task_Waiter::Wake_Ahead_Allowed() noexcept {
  if (g_forced_reach.load(std::memory_order_relaxed) >= 0) return true;
  return Runnable_Tasks() < Cpu_Count();
}

void Task_Waiter::Testing_Force_Wake_Ahead(int reach) noexcept {
  g_forced_reach.store(reach < 0 ? -1 : reach, std::memory_order_relaxed);
}

Task_Waiter::Wake_Ahead_Counts Task_Waiter::Wake_Ahead_Totals() noexcept {
  return {g_ahead_sent.load(std::memory_order_relaxed),
          g_ahead_taken.load(std::memory_order_relaxed)};
}

void Task_Waiter::Count_Ahead_Taken() noexcept {
  g_ahead_taken.fetch_add(1, std::memory_order_relaxed);
}

// relaxed: the wake publishes nothing; the owner reads its wait's state with its own orders
// after any return from its sleep.
bool Task_Waiter::Wake_Ahead() noexcept {
  std::uint32_t expected = kParked;
  if (word_.load(std::memory_order_relaxed) != kParked ||
      !word_.compare_exchange_strong(expected, kWoken_Ahead, std::memory_order_relaxed)) {
    return false;
  }
  Wake_Sleeper();
  g_ahead_sent.fetch_add(1, std::memory_order_relaxed);
  return true;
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

// Loops because the futex may return without a permit (a spurious wake, a signal, a wake ahead,
// which is meant for a wait at an accept and here only turned back into kParked); it ends only
// when the owner itself turns a permit (kNotified) back into kEmpty.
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
    // relaxed: a failure leaves kNotified, taken by the CAS above on the next round.
    if (expected == kWoken_Ahead) {
      word_.compare_exchange_strong(expected, kParked, std::memory_order_relaxed);
    }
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
