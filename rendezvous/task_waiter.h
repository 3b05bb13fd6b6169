// Task_Waiter: the one wait primitive of a task (a permit, as in a parking lot).
//
// Each task control block holds one. The task itself calls Park() to wait; any thread calls
// Unpark() to end that wait. Unpark() before Park() leaves a permit, so the next Park() returns
// at once: a wake is never lost. A Park() may also return because of an Unpark() meant for an
// earlier wait, so callers always loop on their own state word:
//
//   while (call.State.load(std::memory_order_acquire) != Entry_Call_State::Completed)
//     self->Waiter.Park();
//
// Fast path: a permit is already there (one exchange). Middle path: a bounded, adaptive spin
// that watches the word, skipped on one CPU (of the affinity mask) and whenever more tasks are
// runnable than there are CPUs, which also caps the spinners at the CPU count. Slow path: sleep, no
// time limit, while the word says kParked: on the word itself with the futex, or, when the layer is
// built with TASKING_WAITER_CONDVAR, on a mutex and condition variable of the waiter (the same
// state machine on the word; only the sleeping differs, and the same tests run on both).
//
// The rendezvous waits (Wait_Until) watch the caller's own state instead, and their middle path
// follows what the waiting task knows of its partner (Set_Partner, after each hand-over): spin
// while the partner runs elsewhere; after waking it from its sleep, spin with one yield, since the
// kernel often queues the woken thread on the waker's CPU; beside a partner that is runnable on
// the same CPU, no spin at all.
//
// Waking ahead: a caller that calls the tasks of one activation list one after the other (a
// sweep) has the task a few places ahead woken before it gets there (Wake_Ahead(), sent by the
// acceptor it is calling now). The woken task finds no call yet, spins for a while at its wait
// (Wait_Until, Spin_Long) and sleeps again if the call does not come. A wake ahead is only a
// hint: it may reach a task that waits for something else, or a block reused by another task
// since, and then costs that task one spurious wake and one bounded spin. The sweeping caller,
// whose acceptor is then awake when called, spins long for the rendezvous end (Partner::Serving),
// and the acceptor, whose caller will not be back soon, does not spin at its next wait
// (Partner::Sweeping).
//
// The word's states (owner: the task that owns the waiter):
//   from \ to   kEmpty                 kNotified         kParked          kWoken_Ahead
//   kEmpty      -                      Unpark (any)      owner, to sleep  -
//   kNotified   owner consumes it      -                 -                -
//   kParked     owner, woken or        Unpark (any):     -                Wake_Ahead (any):
//               spurious return        futex wake                         futex wake
//   kWoken_Ahead owner, woken          Unpark (any),     owner, back to   -
//               (then spins)           no futex wake     sleep (Park)
// Only the owner leaves kNotified and kWoken_Ahead except by Unpark; kWoken_Ahead is entered only
// from kParked, so the owner always sees it on waking, never at the start of a wait.
//
// Memory ordering: Unpark() is a release and the Park() that consumes its permit an acquire,
// so what the waker wrote before Unpark() is visible after Park() returns. Callers still publish
// their state with their own release stores, since a permit may be stale.
#ifndef RENDEZVOUS_TASK_WAITER_H_
#define RENDEZVOUS_TASK_WAITER_H_

#include <atomic>
#include <cstdint>
#if defined(TASKING_WAITER_CONDVAR)
#include <condition_variable>
#include <mutex>
#endif

namespace Tasking_Types_Pkg {

class Task_Waiter {
 public:
  // Returns once a permit is there, and consumes it. Call only from the owning task.
  void Park() noexcept {
    if (word_.exchange(kEmpty, std::memory_order_acquire) == kNotified) return;
    Park_Slow();
  }

  // Leaves a permit and wakes the owner if it sleeps. Any thread.
  void Unpark() noexcept {
    if (word_.exchange(kNotified, std::memory_order_release) == kParked) Wake_Sleeper();
  }

  // What the owner knows of the partner it has just handed a call to (or back), set by the
  // owner with Set_Partner() after each hand-over; it steers the owner's next Wait_Until.
  enum class Partner : std::uint8_t {
    Running,     // the partner was awake (or nobody was woken): spin as usual
    Woken,       // the owner has just woken it from its sleep: it needs tens of microseconds to
                 // run, and the kernel often queues it on the owner's own CPU
    Shares_Cpu,  // it is runnable on the owner's own CPU: it cannot run while the owner spins
    Sweeping,    // it is calling the tasks of a list in turn: it will not be back soon, and the
                 // CPU is wanted by the tasks woken ahead of it
    Serving,     // a task of a sweep, awake when the owner called it, is running the accept body:
                 // the end comes soon, and a sleep would cost the owner a whole wake-up
  };

  // Waits until ready() holds: the waiter of a rendezvous, which watches its own state word.
  // Fast path: ready() already. Middle path, by the partner hint (consumed here):
  //   Running:    Park's bounded, adaptive spin, on ready() itself, so the spin reads only the
  //               line the waker writes and the waker need not touch this word;
  //   Woken:      the same spin, with one sched_yield() after kRounds_Per_Yield rounds, which
  //               hands the CPU to the partner if the kernel queued it here (where no spin may
  //               run, just the one yield);
  //   Shares_Cpu: no spin; the owner sleeps at once and so leaves the CPU to the partner;
  //   Sweeping:   no spin either; the owner leaves its CPU to the tasks woken ahead;
  //   Serving:    the long spin of a wake ahead (Spin_Long, kAhead_Spin rounds with yields).
  // Slow path: announce kParked, look at ready() once more, sleep. Wakers store their state
  // with a seq_cst store and then call Notify(); ready() must read it with seq_cst loads.
  // Under the single order of seq_cst operations either the waker's load in Notify() sees
  // kParked, or the waiter's last look sees the state: a wake is never lost. Unpark() ends this
  // wait too (its permit is consumed and ready() read again). A wake ahead (kWoken_Ahead) finds
  // ready() false as a rule: the owner then spins for the call it announces (Spin_Long) and
  // sleeps again through the same announcement, so the pairing above covers that sleep too.
  template <class Ready>
  void Wait_Until(Ready ready) noexcept {
    if (ready()) return;
    const Partner partner = partner_;
    if (partner != Partner::Running) partner_ = Partner::Running;
    if (partner == Partner::Serving) {
      if (Spin_Long(ready)) return;
    } else if ((partner == Partner::Running || partner == Partner::Woken) &&
               Spin_On(ready, partner == Partner::Woken)) {
      return;
    }
    for (;;) {
      std::uint32_t expected = kEmpty;
      std::uint32_t woke_as = kEmpty;
      if (word_.compare_exchange_strong(expected, kParked, std::memory_order_seq_cst)) {
        if (!ready()) Sleep_Announced();
        woke_as = word_.exchange(kEmpty, std::memory_order_acquire);  // a permit is spent too
      } else {
        word_.store(kEmpty, std::memory_order_relaxed);  // consumes the permit (kNotified)
      }
      if (ready()) return;
      if (woke_as == kWoken_Ahead && Spin_Long(ready)) {
        Count_Ahead_Taken();
        return;
      }
    }
  }

  // Wakes the owner if it sleeps (kParked), marking the wake as one sent ahead of a call that
  // is expected soon; does nothing when the owner is awake or holds a permit. Any thread, on any
  // control block (a stale one included: the owner's waits all re-read their state). Returns
  // whether it woke a sleeper.
  bool Wake_Ahead() noexcept;

  // How many places ahead a sweeping caller has tasks woken: 0 (never) with fewer than
  // kMin_Cpus_To_Wake_Ahead usable CPUs, else the CPUs left beside the caller, the acceptor in
  // rendezvous and one more, at most kMax_Wake_Ahead. Fixed for the process (but see
  // Testing_Force_Wake_Ahead).
  static int Wake_Ahead_Reach() noexcept;
  // Whether a wake ahead may be sent now: the runnable tasks leave a CPU free (never when a
  // distance is forced for a test).
  static bool Wake_Ahead_Allowed() noexcept;
  static constexpr int kMin_Cpus_To_Wake_Ahead = 4;
  static constexpr int kMax_Wake_Ahead = 8;

  // Wakes ahead sent to a sleeper, and spins after such a wake that ended with the wait's state
  // ready (the call came): relaxed counts for benchmarks and tests, since the process started.
  struct Wake_Ahead_Counts {
    long Sent = 0;
    long Taken = 0;
  };
  static Wake_Ahead_Counts Wake_Ahead_Totals() noexcept;
  // Testing: sweeps have tasks woken `reach` places ahead whatever the CPUs and the load (0: no
  // wake ahead at all; -1: the normal policy again). Set before the tasks of the test run.
  static void Testing_Force_Wake_Ahead(int reach) noexcept;

  // The waker's half of Wait_Until, after its seq_cst store of the waiter's state: wakes the
  // owner only if it has announced that it sleeps. No write when the owner spins. Any thread.
  // Returns whether it woke a sleeper.
  bool Notify() noexcept {
    if (word_.load(std::memory_order_seq_cst) != kParked) return false;
    Unpark();
    return true;
  }

  // Sets the partner hint for the owner's next Wait_Until. Call only from the owning task;
  // stores only a change (the hint shares the line that wakers read).
  void Set_Partner(Partner partner) noexcept {
    if (partner != partner_) partner_ = partner;
  }

  // Spins, within the bounds of Park's middle path, until ready() holds; returns ready(). For
  // a waiter that has one more thing to do before it may sleep (and would rather not do it).
  // Call only from the owning task.
  template <class Ready>
  bool Spin_Until(Ready ready) noexcept {
    if (ready()) return true;
    if (!Begin_Spin()) return false;
    bool got = false;
    for (std::uint32_t i = 0; i < spin_budget_ && !(got = ready()); ++i) Cpu_Relax();
    return got;
  }

  // Running-task accounting for the spin policy: a task's thread calls Task_Started() when it
  // has been started and Task_Ended() when its body has ended.
  static void Task_Started() noexcept;
  static void Task_Ended() noexcept;
  // Tasks running a body and not asleep in a wait of this class (the caller included), by the
  // same relaxed counts: an estimate, exact only once nothing starts or wakes any more.
  static int Runnable_Tasks() noexcept;

  // The CPUs this process may run on (its affinity mask, read once): spinning is pointless
  // when it is 1, since the thread that would end the spin cannot run meanwhile.
  static int Usable_Cpus() noexcept;

  // One round of a spin: tells the CPU that this is a spin-wait loop.
  static inline void Cpu_Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }

 private:
  // States of word_.
  static constexpr std::uint32_t kEmpty = 0;        // no permit; owner not asleep
  static constexpr std::uint32_t kNotified = 1;     // a permit waits for the owner's next Park
  static constexpr std::uint32_t kParked = 2;       // the owner sleeps (or is about to) on the word
  static constexpr std::uint32_t kWoken_Ahead = 3;  // woken from kParked by Wake_Ahead()

  // Rounds of the spin after a wake ahead: about 300 us of pauses, the time a sweeping caller
  // whose calls take 30 to 40 us (copies of a few tens of KB) takes to come kMax_Wake_Ahead
  // places further; a shorter spin (100 us) ran out before the caller came and left it to wake
  // the task itself.
  static constexpr std::uint32_t kAhead_Spin = 12288;

  // Whether a spin may start now: more than one CPU, and not more runnable tasks than CPUs.
  static bool Begin_Spin() noexcept;

  // Park's middle path on ready() instead of the word; adapts the budget as Spin() does.
  // `yield_once`: the partner has just been woken; one yield after kRounds_Per_Yield rounds lets
  // it run if it was queued behind this thread (when none is, the yield returns at once). Where
  // no spin may run (one CPU, or more runnable tasks than CPUs) only that yield is made.
  template <class Ready>
  bool Spin_On(Ready ready, bool yield_once) noexcept {
    if (!Begin_Spin()) {
      if (!yield_once) return false;
      Yield_Cpu();
      return ready();
    }
    const std::uint32_t yield_at = yield_once ? kRounds_Per_Yield : 0;
    bool got = false;
    for (std::uint32_t i = 1; i <= spin_budget_ && !(got = ready()); ++i) {
      Cpu_Relax();
      if (i == yield_at) Yield_Cpu();
    }
    Adapt_Budget(got);
    return got;
  }
  void Adapt_Budget(bool got) noexcept;

  // The spin after a wake ahead, and of a sweep's caller whose acceptor runs the body: until
  // ready() holds, at most kAhead_Spin rounds, not at all where Begin_Spin() forbids it, with a
  // yield every kRounds_Per_Yield rounds (the spinner may have been queued beside the task it
  // waits for, which it must not hold up for a whole spin). Returns ready().
  template <class Ready>
  bool Spin_Long(Ready ready) noexcept {
    if (!Begin_Spin()) return false;
    for (std::uint32_t i = 0; i < kAhead_Spin; ++i) {
      if (ready()) return true;
      Cpu_Relax();
      if (i % kRounds_Per_Yield == kRounds_Per_Yield - 1) Yield_Cpu();
    }
    return false;
  }
  static void Count_Ahead_Taken() noexcept;
  static constexpr std::uint32_t kRounds_Per_Yield = 128;  // about 3 us of pauses
  static void Yield_Cpu() noexcept;
  // Sleeps while the word is kParked, counted as a sleeper (a spurious return is possible).
  void Sleep_Announced() noexcept;

  void Park_Slow() noexcept;
  bool Spin() noexcept;
  void Sleep_While_Parked() noexcept;
  void Wake_Sleeper() noexcept;

  // The word, the budget and the hint come first and take 8 bytes, so that the control block can
  // keep them on the line its wakers write anyway (see TCB_Type); the owner stores the budget only
  // when it changes.
  std::atomic<std::uint32_t> word_{kEmpty};
  std::uint16_t spin_budget_ =
      512;  // pause rounds of the next spin (at most kMax_Spin); owner only
  Partner partner_ = Partner::Running;  // the hint for the next Wait_Until; owner only
#if defined(TASKING_WAITER_CONDVAR)
  std::mutex sleep_lock_;  // orders a sleeper's last look at word_ before a waker's notify
  std::condition_variable sleep_cv_;
#endif
};

}  // namespace Tasking_Types_Pkg

#endif  // RENDEZVOUS_TASK_WAITER_H_
