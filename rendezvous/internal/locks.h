// The layer's locks as capabilities of clang's thread-safety analysis, with their ranks.
//
// What it offers: Lock_Rank, the order in which a thread may take the layer's locks (written
// out at the top of master_pkg.cc); Ranked_Mutex, a std::mutex that carries its rank; Lock_Guard,
// the scoped holder of any of them (the analysis does not see through std::lock_guard). In debug
// builds (no NDEBUG) every lock and unlock is checked against the locks the thread holds: a lock
// taken against the order, a lock taken twice, an unlock by a thread that does not hold it, or
// an AssertHeld() that fails stops the program with an assert. The thread's list of held locks
// is the debug owner of each lock, so no lock grows in size; release builds record nothing.
//
// Blocking: lock() may sleep (no time limit); the other calls do not block.
// Memory ordering: lock acquires, unlock releases, as std::mutex.
#ifndef RENDEZVOUS_INTERNAL_LOCKS_H_
#define RENDEZVOUS_INTERNAL_LOCKS_H_

#include <cassert>
#include <cstdint>
#include <mutex>

#include "rendezvous/internal/thread_safety.h"

namespace rendezvous::Lock_Pkg {

// A thread takes locks in rising rank only, and never two of one rank: a task's monitor lock,
// then Master_Lock, then at most one leaf (activation, pool, stacks), under which nothing is taken.
enum class Lock_Rank : std::uint8_t { Monitor = 0, Master = 1, Leaf = 2 };

#if defined(NDEBUG)
inline void Note_Acquire(const void*, Lock_Rank) noexcept {}
inline void Note_Release(const void*) noexcept {}
inline bool Held_By_Me(const void*) noexcept {
  return true;
}
#else
// Before a lock: asserts that the calling thread may take `lock` of `rank` now.
void Check_Order(const void* lock, Lock_Rank rank) noexcept;
// After a lock / before an unlock: the calling thread's list of held locks.
void Note_Acquire(const void* lock, Lock_Rank rank) noexcept;
void Note_Release(const void* lock) noexcept;
// Whether the calling thread holds `lock`.
bool Held_By_Me(const void* lock) noexcept;
#endif

class TS_CAPABILITY("mutex") Ranked_Mutex {
 public:
  explicit constexpr Ranked_Mutex(Lock_Rank rank) noexcept : rank_(rank) {}
  Ranked_Mutex(const Ranked_Mutex&) = delete;
  Ranked_Mutex& operator=(const Ranked_Mutex&) = delete;

  void lock() TS_ACQUIRE() {
#if !defined(NDEBUG)
    Check_Order(this, rank_);
#endif
    mutex_.lock();
    Note_Acquire(this, rank_);
  }

  // Takes the lock if it is free, without waiting; a try cannot deadlock, so the order is not
  // checked (the lock is recorded as held when taken).
  bool try_lock() TS_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    Note_Acquire(this, rank_);
    return true;
  }

  void unlock() TS_RELEASE() {
    Note_Release(this);
    mutex_.unlock();
  }

  // Asserts (debug builds) that the calling thread holds this lock; tells the analysis so.
  void AssertHeld() const noexcept TS_ASSERT_CAPABILITY(this);

 private:
  std::mutex mutex_;
  const Lock_Rank rank_;
};

inline void Ranked_Mutex::AssertHeld() const noexcept {
  assert(Held_By_Me(this) && "a lock that this thread should hold is not held by it");
}

// Holds `lock` for the scope. For Ranked_Mutex and Monitor_Lock.
template <class Lock>
class TS_SCOPED_CAPABILITY Lock_Guard {
 public:
  explicit Lock_Guard(Lock& lock) TS_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~Lock_Guard() TS_RELEASE() { lock_.unlock(); }
  Lock_Guard(const Lock_Guard&) = delete;
  Lock_Guard& operator=(const Lock_Guard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace rendezvous::Lock_Pkg

#endif  // RENDEZVOUS_INTERNAL_LOCKS_H_
