// Monitor_Lock: the lock of a task's entry monitor, a mutex that spins briefly before it sleeps.
//
// What it offers: lock(), try_lock() and unlock(), so rendezvous::Lock_Pkg::Lock_Guard (and the
// standard holders) take it, and AssertHeld(). It is a capability of the thread-safety analysis and
// the outermost rank of the lock order (rendezvous::Lock_Pkg::Lock_Rank::Monitor); debug builds
// check the order and the owner (locks.h). Critical sections under a monitor lock are a few dozen
// instructions (queue a call, accept one, register an accept), so a task that finds the lock held
// nearly always gets it within a few hundred cycles; sleeping at once, as a plain mutex does, turns
// that short wait into two system calls and a scheduler round trip on the rendezvous' critical
// path.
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
#include <cassert>
#include <cstdint>

#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/parker.h"

namespace rendezvous::Monitor_Lock_Pkg {

class TS_CAPABILITY("mutex") Monitor_Lock {
 public:
  Monitor_Lock() = default;
  Monitor_Lock(const Monitor_Lock&) = delete;
  Monitor_Lock& operator=(const Monitor_Lock&) = delete;

  void lock() noexcept TS_ACQUIRE() {
#if !defined(NDEBUG)
    Lock_Pkg::Check_Order(this, Lock_Pkg::Lock_Rank::Monitor);
#endif
    std::uint32_t expected = kFree;
    if (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      Lock_Slow();
    }
    Lock_Pkg::Note_Acquire(this, Lock_Pkg::Lock_Rank::Monitor);
  }

  bool try_lock() noexcept TS_TRY_ACQUIRE(true) {
    std::uint32_t expected = kFree;
    const bool got = word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                                   std::memory_order_relaxed);
    if (got) Lock_Pkg::Note_Acquire(this, Lock_Pkg::Lock_Rank::Monitor);
    return got;
  }

  void unlock() noexcept TS_RELEASE() {
    Lock_Pkg::Note_Release(this);
    if (word_.exchange(kFree, std::memory_order_release) == kContended) Wake_One();
  }

  // Asserts (debug builds) that the calling thread holds this lock; tells the analysis so.
  void AssertHeld() const noexcept TS_ASSERT_CAPABILITY(this) {
    assert(Lock_Pkg::Held_By_Me(this) && "a monitor lock this thread should hold is not held");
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

}  // namespace rendezvous::Monitor_Lock_Pkg

#endif  // RENDEZVOUS_INTERNAL_MONITOR_LOCK_H_
