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
// that watches the word, skipped on one CPU, when more tasks are runnable than there are CPUs,
// or when too many tasks spin already. Slow path: sleep, no time limit, while the word says
// kParked: on the word itself with the futex, or, when the layer is built with
// TASKING_WAITER_CONDVAR, on a mutex and condition variable of the waiter (the same state
// machine on the word; only the sleeping differs, and the same tests run on both).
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

  // Spins, within the bounds of Park's middle path, until ready() holds; returns ready(). For
  // a waiter that has one more thing to do before it may sleep (and would rather not do it).
  // Call only from the owning task.
  template <class Ready>
  bool Spin_Until(Ready ready) noexcept {
    if (ready()) return true;
    if (!Begin_Spin()) return false;
    bool got = false;
    for (std::uint32_t i = 0; i < spin_budget_ && !(got = ready()); ++i) Cpu_Relax();
    End_Spin();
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

  // Whether a spin may start now (more than one CPU, not more runnable tasks than CPUs, fewer
  // spinners than the cap); a true result must be matched by End_Spin().
  static bool Begin_Spin() noexcept;
  static void End_Spin() noexcept;

  void Park_Slow() noexcept;
  bool Spin() noexcept;
  void Sleep_While_Parked() noexcept;
  void Wake_Sleeper() noexcept;

  std::atomic<std::uint32_t> word_{kEmpty};
#if defined(TASKING_WAITER_CONDVAR)
  std::mutex sleep_lock_;  // orders a sleeper's last look at word_ before a waker's notify
  std::condition_variable sleep_cv_;
#endif
  std::uint32_t spin_budget_ = 512;  // pause rounds of the next spin; owner only
};

}  // namespace Tasking_Types_Pkg

#endif  // RENDEZVOUS_TASK_WAITER_H_
