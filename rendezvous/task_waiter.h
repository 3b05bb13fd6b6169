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
  };

  // Waits until ready() holds: the waiter of a rendezvous, which watches its own state word.
  // Fast path: ready() already. Middle path, by the partner hint (consumed here):
  //   Running:    Park's bounded, adaptive spin, on ready() itself, so the spin reads only the
  //               line the waker writes and the waker need not touch this word;
  //   Woken:      the same spin, with one sched_yield() after kRounds_Per_Yield rounds, which
  //               hands the CPU to the partner if the kernel queued it here (where no spin may
  //               run, just the one yield);
  //   Shares_Cpu: no spin; the owner sleeps at once and so leaves the CPU to the partner.
  // Slow path: announce kParked, look at ready() once more, sleep. Wakers store their state
  // with a seq_cst store and then call Notify(); ready() must read it with seq_cst loads.
  // Under the single order of seq_cst operations either the waker's load in Notify() sees
  // kParked, or the waiter's last look sees the state: a wake is never lost. Unpark() ends this
  // wait too (its permit is consumed and ready() read again).
  template <class Ready>
  void Wait_Until(Ready ready) noexcept {
    if (ready()) return;
    const Partner partner = partner_;
    if (partner != Partner::Running) partner_ = Partner::Running;
    if (partner != Partner::Shares_Cpu && Spin_On(ready, partner == Partner::Woken)) return;
    for (;;) {
      std::uint32_t expected = kEmpty;
      if (word_.compare_exchange_strong(expected, kParked, std::memory_order_seq_cst)) {
        if (!ready()) Sleep_Announced();
        word_.exchange(kEmpty, std::memory_order_acquire);  // a permit left meanwhile is spent
      } else {
        word_.store(kEmpty, std::memory_order_relaxed);  // consumes the permit (kNotified)
      }
      if (ready()) return;
    }
  }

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
  // starts to run its body and Task_Ended() when it ends.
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
  static constexpr std::uint32_t kEmpty = 0;     // no permit; owner not asleep
  static constexpr std::uint32_t kNotified = 1;  // a permit waits for the owner's next Park
  static constexpr std::uint32_t kParked = 2;    // the owner sleeps (or is about to) on the word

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
