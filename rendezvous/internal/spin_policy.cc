#include "rendezvous/internal/spin_policy.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "rendezvous/internal/cpu_count.h"

namespace Spin_Policy {
namespace detail {
std::atomic<bool> g_contended{false};
}  // namespace detail

namespace {

// Relaxed throughout (see the header): these only steer how long a wait spins.
std::atomic<int> g_running_tasks{1};  // tasks running a body, the environment task included
std::atomic<int> g_sleepers{0};       // tasks asleep in a wait of the waiter
std::atomic<std::int64_t> g_contended_until_ns{0};  // the end of the hold of the last sign
std::atomic<int> g_forced_reach{-1};                // Testing_Force_Wake_Ahead; -1: the policy

// Moves the end of the hold to now + hold, unless it lies later already.
void Record_Sign(std::int64_t now, std::int64_t hold) noexcept {
  std::int64_t until = g_contended_until_ns.load(std::memory_order_relaxed);
  while (until < now + hold && !g_contended_until_ns.compare_exchange_weak(
                                   until, now + hold, std::memory_order_relaxed)) {
  }
  detail::g_contended.store(true, std::memory_order_relaxed);
}

}  // namespace

int Usable_Cpus() noexcept {
  return Cpu_Count::Usable();
}

void Task_Started() noexcept {
  g_running_tasks.fetch_add(1, std::memory_order_relaxed);
}
// release: the program's end reads the count with acquire and then the ending count, which the
// task raised before it stopped counting as running (tcb_pool.cc, Reap_Threads).
void Task_Ended() noexcept {
  g_running_tasks.fetch_sub(1, std::memory_order_release);
}
void Sleep_Begins() noexcept {
  g_sleepers.fetch_add(1, std::memory_order_relaxed);
}
void Sleep_Ends() noexcept {
  g_sleepers.fetch_sub(1, std::memory_order_relaxed);
}
int Runnable_Tasks_Acquire() noexcept {
  return g_running_tasks.load(std::memory_order_acquire) -
         g_sleepers.load(std::memory_order_relaxed);
}
int Runnable_Tasks() noexcept {
  return g_running_tasks.load(std::memory_order_relaxed) -
         g_sleepers.load(std::memory_order_relaxed);
}

std::int64_t Now_Ns() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// No counter of spinners: spinning is allowed only while every runnable task has a CPU of its
// own, so the spinners never outnumber the CPUs, and a shared counter bumped at every wait would
// move one more cache line between the two sides of every rendezvous.
bool detail::Own_Tasks_Leave_Cpus() noexcept {
  const int cpus = Usable_Cpus();
  return cpus >= 2 && Runnable_Tasks() <= cpus;
}

// Only a slice is a sign (see the header); a shorter gap leaves the hold as it is.
bool Note_Preempted(std::int64_t now, std::int64_t gap) noexcept {
  if (gap >= kSlice_Ns) Record_Sign(now, kHold_Ns);
  return Contended();
}

// The way to a sleep costs microseconds anyway: the place to count the CPUs again.
void Maybe_Sample() noexcept {
  Cpu_Count::Maybe_Recount(Now_Ns());
}

bool Yield_Finds_Contention() noexcept {
  const std::int64_t before = Now_Ns();
  sched_yield();
  const std::int64_t after = Now_Ns();
  return after - before > kPreempted_Ns && Note_Preempted(after, after - before);
}

// Only while the flag is set, that is on the way to a sleep anyway: a look at the clock.
bool detail::Hold_Has_Ended() noexcept {
  if (Now_Ns() < g_contended_until_ns.load(std::memory_order_relaxed)) return false;
  g_contended.store(false, std::memory_order_relaxed);
  return true;
}

bool Contended() noexcept {
  return detail::g_contended.load(std::memory_order_relaxed) && !detail::Hold_Has_Ended();
}

// relaxed: a test sets a forced reach before the tasks it steers run (their creation orders it).
int Wake_Ahead_Reach() noexcept {
  const int forced = g_forced_reach.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  const int cpus = Usable_Cpus();
  if (cpus < kMin_Cpus_To_Wake_Ahead) return 0;
  return std::min(kMax_Wake_Ahead, cpus - 3);
}

bool Wake_Ahead_Allowed() noexcept {
  if (g_forced_reach.load(std::memory_order_relaxed) >= 0) return true;
  return !Contended() && Runnable_Tasks() < Usable_Cpus();
}

void Testing_Force_Wake_Ahead(int reach) noexcept {
  g_forced_reach.store(reach < 0 ? -1 : reach, std::memory_order_relaxed);
}

std::int64_t Testing_Hold_End_Ns() noexcept {
  return g_contended_until_ns.load(std::memory_order_relaxed);
}

void Testing_Hold_Forever() noexcept {
  g_contended_until_ns.store(INT64_MAX, std::memory_order_relaxed);
  detail::g_contended.store(true, std::memory_order_relaxed);
}

void Testing_Reset() noexcept {
  g_contended_until_ns.store(0, std::memory_order_relaxed);
  detail::g_contended.store(false, std::memory_order_relaxed);
}

}  // namespace Spin_Policy
