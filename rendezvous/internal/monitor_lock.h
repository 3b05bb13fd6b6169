// Monitor_Lock: the lock of a task's entry monitor, a mutex that spins briefly before it sleeps.
//
// What it offers: lock(), try_lock() and unlock(), so std::lock_guard and std::unique_lock take
// it. Critical sections under a monitor lock are a few dozen instructions (queue a call, accept
// one, register an accept), so a task that finds the lock held nearly always gets it within a
// few hundred cycles; sleeping at once, as a plain mutex does, turns that short wait into two
// system calls and a scheduler round trip on the rendezvous' critical path.
//
// Fast path: one compare-and-swap (lock) and one exchange (unlock). Middle path: a bounded spin
// on the word, skipped when the process may use one CPU only. Slow path: sleep on the word
// through the layer's Parker, no time limit.
//
// States of the word: kFree; kHeld (held, nobody sleeps); kContended (held, and a thread may
// sleep on the word, so the unlock must wake one). A thread that wakes from the futex takes the
// lock as kContended, since it cannot know whether others still sleep: at worst one wake too
// many.
//
// Memory ordering: lock acquires, unlock releases; what one holder wrote is visible to the next.
#ifndef RENDEZVOUS_INTERNAL_MONITOR_LOCK_H_
#define RENDEZVOUS_INTERNAL_MONITOR_LOCK_H_

#include <atomic>
#include <cstdint>

#include "rendezvous/internal/parker.h"

namespace Monitor_Lock_Pkg {

class Monitor_Lock {
 public:
  Monitor_Lock() = default;
  Monitor_Lock(const Monitor_Lock&) = delete;
  Monitor_Lock& operator=(const Monitor_Lock&) = delete;

  void lock() noexcept {
    std::uint32_t expected = kFree;
    if (word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return;
    }
    Lock_Slow();
  }

  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  void unlock() noexcept {
    if (word_.exchange(kFree, std::memory_order_release) == kContended) Wake_One();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;

  void Lock_Slow() noexcept;
  void Wake_One() noexcept;

  std::atomic<std::uint32_t> word_{kFree};
  [[no_unique_address]] Parker_Pkg::Parker parker_;  // where Lock_Slow sleeps on word_
};

}  // namespace Monitor_Lock_Pkg

#endif  // RENDEZVOUS_INTERNAL_MONITOR_LOCK_H_
