// Spin_Policy: whether a wait of the tasking layer may spin now, and for how long a spin may run.
//
// A spin pays only while the thread that will end it is running on another CPU and nothing else
// wants this one. The policy therefore forbids spinning when
//   - the process may use one CPU only (its affinity mask): the partner cannot run meanwhile;
//   - more of the layer's tasks are runnable than the mask has CPUs: a spinner would take the
//     CPU of a task that has work (the running-task accounting below);
//   - the machine is contended: other programs' runnable threads fill the CPUs. Two signs are
//     taken from the machine itself: the kernel's count of runnable threads (sampled at most
//     once per kSample_Period_Ns, by a thread that is about to sleep anyway), and a spin that
//     finds far more time gone between two of its looks than its rounds take (it was switched
//     out: a CPU it shares is wanted by someone else). Either makes every spin of the process
//     give way to a sleep until the sign's hold has passed (kSample_Hold_Ns, kGap_Hold_Ns); a
//     later sign extends it.
// A spin is bounded by time (Timed_Spin), never by yields: a yield on a contended CPU gives a
// whole time slice away to another program, where a futex sleep costs a few microseconds and
// its wake is prompt.
//
// Running-task accounting: a task's thread calls Task_Started() when it has been started and
// Task_Ended() when its body has ended; the waiter calls Sleep_Begins() and Sleep_Ends() around
// every futex sleep. Runnable_Tasks() is the difference: an estimate, exact only once nothing
// starts or wakes any more. The environment task counts from the start.
//
// Threads: every function may be called from any thread, at any time; none blocks, none
// allocates. The /proc read of a sample is one open, read and close of a small file.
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

// Whether a spin may start now (one relaxed load when the machine is contended).
inline bool May_Spin() noexcept {
  if (detail::g_contended.load(std::memory_order_relaxed) && !detail::Hold_Has_Ended()) {
    return false;
  }
  return detail::Own_Tasks_Leave_Cpus();
}

// A spinner saw it had been switched out (at `now`). Looks at the machine (at most once per
// millisecond): when other programs' runnable threads could fill the CPUs this process may use,
// the machine counts as contended. Returns whether it does now.
bool Note_Preempted(std::int64_t now) noexcept;

// Takes a sample of the machine's runnable threads if the last one is older than
// kSample_Period_Ns (at most one thread samples at a time). Called on the way to a sleep, so
// that the policy learns of a freed machine even while nobody spins.
void Maybe_Sample() noexcept;

// Whether the machine counts as contended now (for tests and benchmarks).
bool Contended() noexcept;

// Testing: takes a sample at once whatever its age, with `runnable` in place of the kernel's
// count when it is >= 0; returns whether the sample was a sign of contention.
bool Testing_Sample(int runnable) noexcept;
// Testing: the end of the current hold (0: none yet).
std::int64_t Testing_Hold_End_Ns() noexcept;
// Testing: a hold without end, until Testing_Reset.
void Testing_Hold_Forever() noexcept;
// Testing: forgets every sign of contention (the hold included).
void Testing_Reset() noexcept;

constexpr std::int64_t kSample_Period_Ns = 10'000'000;  // 10 ms
// How long a sign holds: a periodic sample that finds the machine full, for two sample periods;
// a gap in a spin, briefly, since the layer's own tasks switch each other out too (a false sign
// then costs a few milliseconds of sleeping waits).
constexpr std::int64_t kSample_Hold_Ns = 20'000'000;  // 20 ms
constexpr std::int64_t kGap_Hold_Ns = 2'000'000;      // 2 ms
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
// A yield is made only while the machine is not contended, when the threads it may hand the CPU
// to are, as a rule, the process's own; one that takes longer than kPreempted_Ns makes the
// policy look at the machine (Note_Preempted), and the spin ends if that finds it contended.
enum class Yield_Enum { Keep, Yield_Once, Yield_Often };

// Yields the CPU; returns whether the yield took long and the machine then counts as contended.
bool Yield_Finds_Contention() noexcept;

// Spins until ready() holds or it has spun for `budget_ns`, whichever comes first, and returns
// ready(). The budget counts the time the spinner held its CPU: a yield, and a gap between two
// looks at the clock longer than kPreempted_Ns (the spinner was switched out), are not counted,
// since they cost this process nothing; the whole spin still ends after kWall_Factor times the
// budget. Returns false at once when May_Spin() forbids a spin, and ends the spin as soon as it
// finds itself switched out while the machine is contended (Note_Preempted). The clock is read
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
    } else if (Note_Preempted(now)) {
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
