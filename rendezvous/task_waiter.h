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

  // Waits until ready() holds: the waiter of a rendezvous, which watches its own state word.
  // Fast path: ready() already. Middle path: Park's bounded, adaptive spin, but on ready()
  // itself, so the spin reads only the line the waker writes and the waker need not touch this
  // word. Slow path: announce kParked, look at ready() once more, sleep. Wakers store their
  // state with a seq_cst store and then call Notify(); ready() must read it with seq_cst
  // loads. Under the single order of seq_cst operations either the waker's load in Notify()
  // sees kParked, or the waiter's last look sees the state: a wake is never lost. Unpark() ends
  // this wait too (its permit is consumed and ready() read again).
  template <class Ready>
  void Wait_Until(Ready ready) noexcept {
    if (ready()) return;
    if (Spin_On(ready)) return;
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
  void Notify() noexcept {
    if (word_.load(std::memory_order_seq_cst) == kParked) Unpark();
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
  template <class Ready>
  bool Spin_On(Ready ready) noexcept {
    if (!Begin_Spin()) return false;
    bool got = false;
    for (std::uint32_t i = 0; i < spin_budget_ && !(got = ready()); ++i) Cpu_Relax();
    Adapt_Budget(got);
    return got;
  }
  void Adapt_Budget(bool got) noexcept;
  // Sleeps while the word is kParked, counted as a sleeper (a spurious return is possible).
  void Sleep_Announced() noexcept;

  void Park_Slow() noexcept;
  bool Spin() noexcept;
  void Sleep_While_Parked() noexcept;
  void Wake_Sleeper() noexcept;

  // The word and the budget come first and take 8 bytes, so that the control block can keep
  // them on the line its wakers write anyway (see TCB_Type); the owner stores the budget only
  // when it changes.
  std::atomic<std::uint32_t> word_{kEmpty};
  std::uint32_t spin_budget_ = 512;  // pause rounds of the next spin; owner only
#if defined(TASKING_WAITER_CONDVAR)
  std::mutex sleep_lock_;  // orders a sleeper's last look at word_ before a waker's notify
  std::condition_variable sleep_cv_;
#endif
};

}  // namespace Tasking_Types_Pkg

#endif  // RENDEZVOUS_TASK_WAITER_H_
