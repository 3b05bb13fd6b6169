// Spin_Policy: whether a wait of the tasking layer may spin now, and for how long a spin may run.
//
// A spin pays only while the thread that will end it is running on another CPU and nothing else
// wants this one. The policy therefore forbids spinning when
//   - the process may use one CPU only (its affinity mask): the partner cannot run meanwhile;
//   - more of the layer's tasks are runnable than the mask has CPUs: a spinner would take the
//     CPU of a task that has work (the running-task accounting below);
//   - the CPUs are contended: a spinner (or a yield inside a spin) found that a whole time slice
//     (kSlice_Ns) went by between two of its looks at the clock, so that another thread, of
//     another program or one of the layer's tasks that runs long without waiting, took the CPU
//     it spins on. A spin then costs a CPU that has work: every spin of the process gives way
//     to a sleep until kHold_Ns after the sign; a later sign extends the hold. A shorter gap is
//     no sign: the layer's own tasks switch each other out briefly (a partner just woken on the
//     waker's CPU runs until its next wait), and taking that for contention would stop the
//     spins of a process alone on its machine.
// The policy reads nothing of the machine but the clock and the CPU count (cpu_count.h): no
// load figures, no /proc, so that it decides the same in a container without them.
// A spin is bounded by time (Timed_Spin), never by yields: a yield on a contended CPU gives a
// whole time slice away to another program, where a futex sleep costs a few microseconds and
// its wake is prompt.
//
// Running-task accounting: a task's thread calls Task_Started() when it has been started and
// Task_Ended() when its body has ended; the waiter calls Sleep_Begins() and Sleep_Ends() around
// every futex sleep. Runnable_Tasks() is the difference: an estimate, exact only once nothing
// starts or wakes any more. The environment task counts from the start.
//
// What no sign bounds: contention that comes in bursts shorter than a slice (a neighbour that
// wakes and sleeps every few hundred microseconds, a process stopped and continued many times a
// second) takes CPUs without ever costing a spinner a whole slice; spins and their yields then go
// on as on a quiet machine, each bounded by its own time budget.
//
// Threads: every function may be called from any thread, at any time; none blocks, none
// allocates, none makes a system call but the yield of a spin and the CPU recount on the way to
// a sleep.
// Memory ordering: all counters and flags are relaxed. They steer only how long a wait spins,
// never what it returns: every wait re-reads its own state word after a spin or a sleep.
#ifndef RENDEZVOUS_INTERNAL_SPIN_POLICY_H_
#define RENDEZVOUS_INTERNAL_SPIN_POLICY_H_

#include <atomic>
#include <cstdint>

namespace Spin_Policy {

// The CPUs this process's tasks may run on at once (Cpu_Count: the process's affinity mask,
// bounded by a cgroup CPU quota; counted again on the way to a sleep at most every 100 ms).
int Usable_Cpus() noexcept;

void Task_Started() noexcept;
void Task_Ended() noexcept;
void Sleep_Begins() noexcept;
void Sleep_Ends() noexcept;
int Runnable_Tasks() noexcept;
// The same, with the running count read with acquire: it then orders what a task did before it
// ended (Task_Ended is a release) before what the caller reads next.
int Runnable_Tasks_Acquire() noexcept;

// Monotonic time in nanoseconds (the vDSO clock: no system call).
std::int64_t Now_Ns() noexcept;

namespace detail {
extern std::atomic<bool> g_contended;  // set by a sign, cleared once its hold has passed
bool Hold_Has_Ended() noexcept;        // clears g_contended if the hold has passed
bool Own_Tasks_Leave_Cpus() noexcept;
}  // namespace detail

// Whether a spin may start now (one relaxed load while the CPUs are not contended).
inline bool May_Spin() noexcept {
  if (detail::g_contended.load(std::memory_order_relaxed) && !detail::Hold_Has_Ended()) {
    return false;
  }
  return detail::Own_Tasks_Leave_Cpus();
}

// A spinner saw `gap` ns go by between two of its looks at the clock (at `now`): a gap of a
// whole slice is a sign of contention (see above). Returns whether the CPUs count as contended.
bool Note_Preempted(std::int64_t now, std::int64_t gap) noexcept;

// Called on the way to a sleep: counts the CPUs again when the count is due (Cpu_Count).
void Maybe_Sample() noexcept;

// Whether the CPUs count as contended now (for tests and benchmarks).
bool Contended() noexcept;

// Testing: the end of the current hold (0: none yet).
std::int64_t Testing_Hold_End_Ns() noexcept;
// Testing: a hold without end, until Testing_Reset.
void Testing_Hold_Forever() noexcept;
// Testing: forgets every sign of contention (the hold included).
void Testing_Reset() noexcept;

// A gap of a slice between two looks means the CPU was given to another thread for a whole time
// slice of the scheduler: far longer than any of the layer's own switches between tasks that
// meet, which last until the woken task's next wait. The hold outlasts many spins, so that a
// contended machine costs one lost slice per hold, not one per spin; a false sign (a task of
// the process that computes for a slice beside a spinner) costs the spins of one hold.
constexpr std::int64_t kSlice_Ns = 1'000'000;  // 1 ms
constexpr std::int64_t kHold_Ns = 20'000'000;  // 20 ms
// Between two looks at the clock a spin makes kRounds_Per_Look pause rounds (well under a
// microsecond); a gap beyond kPreempted_Ns between two looks means the spinner was switched out.
constexpr int kRounds_Per_Look = 16;
constexpr std::int64_t kPreempted_Ns = 50'000;
constexpr int kLooks_Per_Yield = 8;  // a yield every few microseconds of spinning
constexpr std::int64_t kWall_Factor = 4;

// One round of a spin: tells the CPU that this is a spin-wait loop.
inline void Cpu_Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// How a timed spin treats the CPU it holds:
//   Keep          never yields;
//   Yield_Once    yields once, kLooks_Per_Yield looks into the spin: a partner just woken is
//                 often queued on the waker's own CPU, and the yield lets it run there at once;
//   Yield_Often   yields every kLooks_Per_Yield looks: the spinner may have been queued beside
//                 a task of its own process that it would otherwise hold up for the whole spin.
// A yield is made only while the CPUs are not contended, when the threads it may hand the CPU
// to are, as a rule, the process's own; one that takes longer than kPreempted_Ns is a gap
// (Note_Preempted), and the spin ends if the CPUs then count as contended.
enum class Yield_Enum { Keep, Yield_Once, Yield_Often };

// Yields the CPU; returns whether the yield took long and the CPUs then count as contended.
bool Yield_Finds_Contention() noexcept;

// Spins until ready() holds or it has spun for `budget_ns`, whichever comes first, and returns
// ready(). The budget counts the time the spinner held its CPU: a yield, and a gap between two
// looks at the clock longer than kPreempted_Ns (the spinner was switched out), are not counted,
// since they cost this process nothing; the whole spin still ends after kWall_Factor times the
// budget. Returns false at once when May_Spin() forbids a spin, and ends the spin as soon as it
// finds itself switched out for a slice (Note_Preempted). The clock is read
// once every kRounds_Per_Look rounds, and not at all by a spin that ends within its first rounds.
template <class Ready>
bool Timed_Spin(Ready ready, std::int64_t budget_ns, Yield_Enum yield = Yield_Enum::Keep) noexcept {
  if (ready()) return true;
  if (!May_Spin()) return false;
  std::int64_t start = 0;
  std::int64_t last = 0;
  std::int64_t spun = 0;
  for (int looks = 1;; ++looks) {
    for (int i = 0; i < kRounds_Per_Look; ++i) {
      Cpu_Relax();
      if (ready()) return true;
    }
    std::int64_t now = Now_Ns();
    if (start == 0) {
      start = now;
    } else if (now - last <= kPreempted_Ns) {
      spun += now - last;
    } else if (Note_Preempted(now, now - last)) {
      return ready();
    }
    if (spun >= budget_ns || now - start >= kWall_Factor * budget_ns) return ready();
    if (yield != Yield_Enum::Keep && looks % kLooks_Per_Yield == 0 &&
        !detail::g_contended.load(std::memory_order_relaxed)) {
      if (Yield_Finds_Contention()) return ready();
      if (yield == Yield_Enum::Yield_Once) yield = Yield_Enum::Keep;
      now = Now_Ns();
    }
    last = now;
  }
}

}  // namespace Spin_Policy

#endif  // RENDEZVOUS_INTERNAL_SPIN_POLICY_H_
