#include "rendezvous/internal/spin_policy.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "rendezvous/internal/cpu_count.h"
#include "rendezvous/internal/task_census.h"
#include "rendezvous/internal/testing_seam.h"

namespace rendezvous::Spin_Policy {
namespace detail {
std::atomic<bool> g_contended{false};
}  // namespace detail

namespace {

// Relaxed throughout (see the header): these only steer how long a wait spins.
std::atomic<std::int64_t> g_contended_until_ns{0};  // the end of the hold of the last sign
std::atomic<std::int64_t> g_hold_ns{kHold_Ns};      // the length of that hold
std::atomic<std::int64_t> g_next_sample_ns{0};      // when the next sample of the machine is due
// Unproven spins (see the header): failures in a row, and the waits held since the last probe.
std::atomic<int> g_unproven_failures{0};
std::atomic<int> g_unproven_held{0};
#if defined(TASKING_TESTING_HOOKS)
std::atomic<int> g_forced_reach{-1};  // Testing_Force_Wake_Ahead; -1: the policy
#endif

int Online_Cpus() noexcept {
  static const int count = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return count;
}

// The kernel's count of runnable threads on the whole machine (the fourth field of
// /proc/loadavg, "running/total"; the reader itself included), or -1 when it cannot be read.
int Machine_Runnable() noexcept {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // Skip the three load averages: the count follows the third blank.
  const char* p = text;
  for (int blanks = 0; *p != '\0' && blanks < 3; ++p) {
    if (*p == ' ') ++blanks;
  }
  int count = 0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    count = count * 10 + (*p - '0');
    digits = true;
  }
  return digits && *p == '/' ? count : -1;
}

// Moves the end of the hold to now + hold, unless it lies later already.
void Record_Sign(std::int64_t now, std::int64_t hold) noexcept {
  std::int64_t until = g_contended_until_ns.load(std::memory_order_relaxed);
  while (until < now + hold && !g_contended_until_ns.compare_exchange_weak(
                                   until, now + hold, std::memory_order_relaxed)) {
  }
  detail::g_contended.store(true, std::memory_order_relaxed);
}

// The runnable threads of other programs: the machine's count less this process's own tasks
// (an estimate, never below 0).
int Others_Runnable(int machine_runnable) noexcept {
  return std::max(0, machine_runnable - std::max(0, Runnable_Tasks()));
}

// A periodic sample finds the machine contended when other programs' runnable threads could
// fill all of its CPUs. The flag itself is cleared by May_Spin once the hold has passed.
bool Record_Sample(std::int64_t now, int machine_runnable) noexcept {
  if (machine_runnable < 0 || Others_Runnable(machine_runnable) < Online_Cpus()) return false;
  Record_Sign(now, kSample_Hold_Ns);
  return true;
}

// The length of the hold of a sign at `now`: twice the last one when the sign comes while that
// hold lasts or within its length after its end (the contention has lasted), at most
// kMax_Hold_Ns; kHold_Ns again otherwise.
std::int64_t Next_Hold_Ns(std::int64_t now) noexcept {
  const std::int64_t until = g_contended_until_ns.load(std::memory_order_relaxed);
  std::int64_t hold = g_hold_ns.load(std::memory_order_relaxed);
  hold = until != 0 && now < until + hold ? std::min(2 * hold, kMax_Hold_Ns) : kHold_Ns;
  g_hold_ns.store(hold, std::memory_order_relaxed);
  return hold;
}

}  // namespace

int Usable_Cpus() noexcept {
  return Cpu_Count::Usable();
}

void Sleep_Begins() noexcept {
  Task_Census::Sleep_Begins();
}
void Sleep_Ends() noexcept {
  Task_Census::Sleep_Ends();
}
int Runnable_Tasks_Acquire() noexcept {
  return Task_Census::Runnable_Acquire();
}
int Runnable_Tasks() noexcept {
  return Task_Census::Runnable();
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

// Only a slice is a sign (see the header); less leaves the hold as it is.
bool Note_Preempted(std::int64_t now, std::int64_t away) noexcept {
  if (away >= kSlice_Ns) Record_Sign(now, Next_Hold_Ns(now));
  return Contended();
}

// The way to a sleep costs microseconds anyway: the place to count the CPUs again and to take
// a sample of the machine. One sampler at a time: the thread whose compare-and-swap moves the
// due time on.
void Maybe_Sample() noexcept {
  const std::int64_t now = Now_Ns();
  Cpu_Count::Maybe_Recount(now);
  std::int64_t due = g_next_sample_ns.load(std::memory_order_relaxed);
  if (now < due) return;
  if (!g_next_sample_ns.compare_exchange_strong(due, now + kSample_Period_Ns,
                                                std::memory_order_relaxed)) {
    return;
  }
  Record_Sample(now, Machine_Runnable());
}

void Yield_Cpu() noexcept {
  sched_yield();
}

// A held wait is on its way to a sleep: the count of held waits costs less than the sleep.
bool detail::Unproven_May_Spin() noexcept {
  if (g_unproven_failures.load(std::memory_order_relaxed) < kUnproven_Failures_To_Hold) return true;
  return g_unproven_held.fetch_add(1, std::memory_order_relaxed) % kUnproven_Probe_Period == 0;
}

// A failed spin is followed by a sleep anyway; a success writes only to open held spins.
void detail::Note_Unproven(bool got) noexcept {
  const int failures = g_unproven_failures.load(std::memory_order_relaxed);
  if (got) {
    if (failures != 0) g_unproven_failures.store(0, std::memory_order_relaxed);
  } else if (failures < kUnproven_Failures_To_Hold) {
    g_unproven_failures.store(failures + 1, std::memory_order_relaxed);
  }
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
#if defined(TASKING_TESTING_HOOKS)
  const int forced = g_forced_reach.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
#endif
  const int cpus = Usable_Cpus();
  if (cpus < kMin_Cpus_To_Wake_Ahead) return 0;
  return std::min(kMax_Wake_Ahead, cpus - 3);
}

bool Wake_Ahead_Allowed() noexcept {
#if defined(TASKING_TESTING_HOOKS)
  if (g_forced_reach.load(std::memory_order_relaxed) >= 0) return true;
#endif
  return !Contended() && Runnable_Tasks() < Usable_Cpus();
}

#if defined(TASKING_TESTING_HOOKS)
void Testing_Force_Wake_Ahead(int reach) noexcept {
  g_forced_reach.store(reach < 0 ? -1 : reach, std::memory_order_relaxed);
}

bool Testing_Sample(int runnable) noexcept {
  const std::int64_t now = Now_Ns();
  g_next_sample_ns.store(now + kSample_Period_Ns, std::memory_order_relaxed);
  return Record_Sample(now, runnable >= 0 ? runnable : Machine_Runnable());
}

std::int64_t Testing_Hold_End_Ns() noexcept {
  return g_contended_until_ns.load(std::memory_order_relaxed);
}

void Testing_Hold_Forever() noexcept {
  g_contended_until_ns.store(INT64_MAX, std::memory_order_relaxed);
  detail::g_contended.store(true, std::memory_order_relaxed);
}

void Testing_Reset() noexcept {
  g_unproven_failures.store(0, std::memory_order_relaxed);
  g_unproven_held.store(0, std::memory_order_relaxed);
  g_contended_until_ns.store(0, std::memory_order_relaxed);
  g_hold_ns.store(kHold_Ns, std::memory_order_relaxed);
  g_next_sample_ns.store(0, std::memory_order_relaxed);
  detail::g_contended.store(false, std::memory_order_relaxed);
}

#endif  // TASKING_TESTING_HOOKS

}  // namespace rendezvous::Spin_Policy
