// Spin_Policy: every decision of the tasking layer's waits that steers cost, never correctness:
// whether a wait may spin now, for how long, which spin each partner hint asks for, how the
// adaptive budget moves, and how far ahead a sweep has tasks woken. The waiter (task_waiter.h)
// is the mechanism and asks; this unit decides. Its default is one fixed rule: spin only while
// the partner that will end the wait is running on another CPU (the hint says so) and nothing
// else wants this one (the CPU count and the contention signs below); otherwise sleep.
//
// A spin pays only while the thread that will end it is running on another CPU and nothing else
// wants this one. The policy therefore forbids spinning when
//   - the process may use one CPU only (Cpu_Count: its affinity mask, bounded by a CPU quota):
//     the partner cannot run meanwhile;
//   - more of the layer's tasks are runnable than the mask has CPUs: a spinner would take the
//     CPU of a task that has work (the running-task accounting below);
//   - the CPUs are contended: a spinner found that it had not held its CPU for a whole time
//     slice (kSlice_Ns) of its spin, in one piece (a gap between two of its looks at the clock)
//     or in many (its yields and gaps together), so that other threads, of another program or
//     tasks of the layer that run long without waiting, took the CPU it spins on. A spin then costs
//     a CPU that has work: every spin of the process gives way to a sleep for a hold of kHold_Ns
//     after the sign; a sign during a hold or soon after it (within the hold's length) doubles the
//     next hold, up to kMax_Hold_Ns, since the contention has lasted; a sign later starts again
//     from kHold_Ns. A shorter gap is no sign: the layer's own tasks switch each other out briefly
//     (a partner just woken on the waker's CPU runs until its next wait), and taking that for
//     contention would stop the spins of a process alone on its machine.
//   - where /proc is there, also: a sample of the kernel's count of runnable threads
//     (/proc/loadavg, at most once per kSample_Period_Ns, by a thread that is about to sleep
//     anyway) finds other programs' threads enough to fill every CPU (held kSample_Hold_Ns).
//     This sign sees a busy machine before any spin has lost a slice to it, and keeps seeing it
//     while spins are held off; without /proc the slice sign alone steers.
//
// Running-task accounting, in the census of the tasks (task_census.h): a task's thread counts
// itself running when it has been started and no longer when its body has ended; the waiter
// counts each sleep from its start to the sleeper's wake (Sleep_Begins() and Sleep_Ends(), or the
// census's own step for a counted sleep). Runnable_Tasks() is the difference: an estimate, exact
// only once nothing starts or wakes any more. The environment task counts from the start.
//
// What the slice sign cannot bound (and so, without /proc, nothing): yields that the scheduler
// answers in less than a slice (it finds nothing more deserving on this CPU, or hands it to
// another thread briefly) and contention that comes in bursts shorter than a slice (a process
// stopped and continued many times a second) never add up to a slice in a short spin; spins and
// their yields then go on as on a quiet machine, each bounded by its own time budget.
//
// Threads: every function may be called from any thread, at any time; none blocks, none
// allocates, none makes a system call but the yield of a spin, and the CPU recount and the
// sample on the way to a sleep (one open, read and close of a small file each).
// Memory ordering: all counters and flags are relaxed. They steer only how long a wait spins,
// never what it returns: every wait re-reads its own state word after a spin or a sleep.
#ifndef RENDEZVOUS_INTERNAL_SPIN_POLICY_H_
#define RENDEZVOUS_INTERNAL_SPIN_POLICY_H_

#include <atomic>
#include <cstdint>

namespace rendezvous::Spin_Policy {

// The CPUs this process's tasks may run on at once (Cpu_Count: the process's affinity mask,
// bounded by a cgroup CPU quota; counted again on the way to a sleep at most every 100 ms).
int Usable_Cpus() noexcept;

void Sleep_Begins() noexcept;
void Sleep_Ends() noexcept;
int Runnable_Tasks() noexcept;
// The same, with the running count read with acquire: it then orders what a task did before it
// ended (Task_Census::Task_Ended is a release) before what the caller reads next.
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

// A spinner has not held its CPU for `away` ns of its spin so far (at `now`: the gaps between its
// looks at the clock and its yields, in one piece or in many): a whole slice is a sign of
// contention (see above). Returns whether the CPUs count as contended.
bool Note_Preempted(std::int64_t now, std::int64_t away) noexcept;

// Called on the way to a sleep: counts the CPUs again when the count is due (Cpu_Count), and
// takes a sample of the machine's runnable threads if the last one is older than
// kSample_Period_Ns (at most one thread samples at a time), so that the policy learns of a
// busy or a freed machine even while nobody spins.
void Maybe_Sample() noexcept;

// Whether the CPUs count as contended now (for tests and benchmarks).
bool Contended() noexcept;

// (The hooks that steer the policy in tests are in testing_seam.h.)

// A gap of a slice between two looks means the CPU was given to another thread for a whole time
// slice of the scheduler: far longer than any of the layer's own switches between tasks that
// meet, which last until the woken task's next wait. The hold outlasts many spins, so that a
// contended machine costs one lost slice per hold, not one per spin, and the doubling makes
// that one per growing hold while the contention lasts; a false sign (a task of the process
// that computes for a slice beside a spinner) costs the spins of one short hold.
constexpr std::int64_t kSlice_Ns = 1'000'000;       // 1 ms
constexpr std::int64_t kHold_Ns = 20'000'000;       // 20 ms
constexpr std::int64_t kMax_Hold_Ns = 640'000'000;  // 640 ms
// The sample: every 10 ms at most; a full machine holds for two sample periods.
constexpr std::int64_t kSample_Period_Ns = 10'000'000;  // 10 ms
constexpr std::int64_t kSample_Hold_Ns = 20'000'000;    // 20 ms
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

// Yields the CPU (sched_yield).
void Yield_Cpu() noexcept;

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
    } else if (Note_Preempted(now, now - start - spun)) {
      return ready();
    }
    if (spun >= budget_ns || now - start >= kWall_Factor * budget_ns) return ready();
    if (yield != Yield_Enum::Keep && looks % kLooks_Per_Yield == 0 &&
        !detail::g_contended.load(std::memory_order_relaxed)) {
      Yield_Cpu();
      now = Now_Ns();
      if (Note_Preempted(now, now - start - spun)) return ready();
      if (yield == Yield_Enum::Yield_Once) yield = Yield_Enum::Keep;
    }
    last = now;
  }
}

// The monitor lock's spin before it sleeps: kLock_Spin_Rounds pause rounds (a few critical
// sections' worth: a holder's section is a few dozen instructions), and only on more than one
// CPU while the CPUs are not contended, since a holder that lost its CPU will not be back soon.
// Not by the running-task count: its counters change at every sleep and wake, and a look at
// them from every contended lock would cost more than the short spin.
constexpr int kLock_Spin_Rounds = 200;
inline bool Lock_May_Spin() noexcept {
  return Usable_Cpus() > 1 && !Contended();
}

// The middle path of a wait, from what the waiting task knows of its partner (set by the
// hand-over after each call, consumed by the next wait):
//
//   hint        set by                                   the spin before the wait sleeps
//   Running     default; after a hand-over that woke     the adaptive timed spin
//               nobody
//   Woken       a caller that woke its acceptor from     the adaptive timed spin, one yield
//               its sleep                                (the partner needs tens of
//                                                        microseconds to run, maybe here)
//   Shares_Cpu  an acceptor whose caller called from     none: the partner cannot run while
//               this very CPU                            the owner spins
//   Sweeping    an acceptor whose caller sweeps          none: the caller is not back soon,
//                                                        and the CPU is wanted by the tasks
//                                                        woken ahead
//   Serving     a sweeping caller whose acceptor was     the long timed spin (kLong_Spin_Ns),
//               awake when called                        yielding: the end comes soon, a sleep
//                                                        would cost a whole wake-up
// Every spin gives way to a sleep the moment the CPUs count as contended.
enum class Partner : std::uint8_t { Running, Woken, Shares_Cpu, Sweeping, Serving };

// Bounds of the adaptive spin, in microseconds: long enough for a caller queued behind a few
// others on a busy server, and under the cost of a sleep and a wake on a machine whose idle
// CPUs take tens of microseconds to wake.
constexpr std::uint16_t kMin_Spin_Us = 16;
constexpr std::uint16_t kMax_Spin_Us = 64;
constexpr std::uint16_t kFirst_Spin_Us = 32;
// The long spin, of a task woken ahead and of a sweep's caller whose acceptor is awake: room
// for a sweeping caller to come kMax_Wake_Ahead places further even when its calls slow down
// (a shorter bound lets one slow call make every later wake ahead run out, and then each call
// pays a whole wake-up). Counted as time spent spinning; see Timed_Spin.
constexpr std::int64_t kLong_Spin_Ns = 1'000'000;

// The adaptive budget after a spin that saw its condition (`got`) or did not: it grows after a
// success and shrinks by an eighth after a failure, within [kMin_Spin_Us, kMax_Spin_Us]. It
// shrinks slowly and never below a round trip's worth: once one side of a rendezvous sleeps,
// the other side's spins fail too, and a fast-shrinking budget would lock both into sleeping
// for every call.
constexpr std::uint16_t Next_Budget_Us(std::uint16_t budget_us, bool got) noexcept {
  const unsigned now = budget_us;
  const unsigned next = got ? now + now / 4 + kMin_Spin_Us : now - now / 8;
  return static_cast<std::uint16_t>(next > kMax_Spin_Us   ? kMax_Spin_Us
                                    : next < kMin_Spin_Us ? kMin_Spin_Us
                                                          : next);
}

// Unproven waiters. A waiter's budget carries kUnproven until one of its adaptive spins has
// seen its condition (a new task's waiter starts with kFresh_Budget). A task that waits only a
// few times, each time long before its partner comes (many tasks created before their callers
// reach them, each waiting once or twice), never learns this from its own budget: every one of
// them would pay a whole first spin. So the unproven waiters' spins share one record: after
// kUnproven_Failures_To_Hold failures of unproven spins in a row, with no unproven success
// between, an unproven waiter spins only once in kUnproven_Probe_Period waits (the others go
// to sleep at once); the first unproven success opens the spins again. A proven waiter is
// never held by it, and its successes write nothing shared.
constexpr std::uint16_t kUnproven = 0x8000;
constexpr std::uint16_t kFresh_Budget = kFirst_Spin_Us | kUnproven;
constexpr int kUnproven_Failures_To_Hold = 64;
constexpr int kUnproven_Probe_Period = 16;

// The budget's bound in microseconds, its flag left out.
constexpr std::uint16_t Budget_Us(std::uint16_t budget) noexcept {
  return static_cast<std::uint16_t>(budget & ~kUnproven);
}

namespace detail {
// Whether an unproven waiter may spin now; counts the waits it holds (for the probes).
bool Unproven_May_Spin() noexcept;
// The outcome of an unproven spin.
void Note_Unproven(bool got) noexcept;
}  // namespace detail

// The adaptive timed spin on ready() within the budget, which it then moves (Next_Budget_Us;
// stored only when it changes: the waiter keeps it on the line its wakers read).
template <class Ready>
bool Adaptive_Spin(Ready ready, std::uint16_t& budget, Yield_Enum yield) noexcept {
  const bool unproven = (budget & kUnproven) != 0;
  if (!May_Spin()) return false;
  if (unproven && !detail::Unproven_May_Spin()) return false;
  const std::uint16_t budget_us = Budget_Us(budget);
  const bool got = Timed_Spin(ready, std::int64_t{budget_us} * 1000, yield);
  if (unproven) detail::Note_Unproven(got);
  const std::uint16_t next = static_cast<std::uint16_t>(Next_Budget_Us(budget_us, got) |
                                                        (unproven && !got ? kUnproven : 0));
  if (next != budget) budget = next;
  return got;
}

// The spin a wait makes before it sleeps, as `partner` asks (the table above); returns ready().
template <class Ready>
bool Spin_For(Partner partner, std::uint16_t& budget_us, Ready ready) noexcept {
  switch (partner) {
    case Partner::Serving:
      return Timed_Spin(ready, kLong_Spin_Ns, Yield_Enum::Yield_Often);
    case Partner::Running:
      return Adaptive_Spin(ready, budget_us, Yield_Enum::Keep);
    case Partner::Woken:
      return Adaptive_Spin(ready, budget_us, Yield_Enum::Yield_Once);
    case Partner::Shares_Cpu:
    case Partner::Sweeping:
      break;
  }
  return false;
}

// The spin of a task woken ahead whose wait's condition does not hold yet: the long spin, for
// the call the wake announces.
template <class Ready>
bool Spin_After_Wake_Ahead(Ready ready) noexcept {
  return Timed_Spin(ready, kLong_Spin_Ns, Yield_Enum::Yield_Often);
}

// Waking ahead: how many places ahead a sweeping caller has tasks woken. 0 (never) with fewer
// than kMin_Cpus_To_Wake_Ahead usable CPUs, else the CPUs left beside the caller, the acceptor
// in rendezvous and one more (the tasks that run after their rendezvous), at most
// kMax_Wake_Ahead; it follows the CPU count (a test may force it: testing_seam.h).
int Wake_Ahead_Reach() noexcept;
// Whether a wake ahead may be sent now: the runnable tasks leave a CPU free for the task to be
// woken and the CPUs are not contended (always when a test forces a reach).
bool Wake_Ahead_Allowed() noexcept;
constexpr int kMin_Cpus_To_Wake_Ahead = 4;
// Each place of reach makes every woken task spin one more call of the sweep, while the wakes
// it saves from coming late get fewer with each place (the wake latency has a long tail):
// beyond a few places the spins cost more CPU than the late wakes cost time.
constexpr int kMax_Wake_Ahead = 6;

}  // namespace rendezvous::Spin_Policy

#endif  // RENDEZVOUS_INTERNAL_SPIN_POLICY_H_
