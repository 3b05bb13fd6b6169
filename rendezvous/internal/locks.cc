#include "rendezvous/internal/locks.h"

#if !defined(NDEBUG)

namespace rendezvous::Lock_Pkg {
namespace {

struct Held_Lock {
  const void* Lock;
  Lock_Rank Rank;
};

// The locks the thread holds, in the order taken. The order allows one lock of each rank, so
// the list never holds more than three; the bound leaves room for a fault to be reported.
constexpr int kMax_Held = 8;
thread_local Held_Lock t_held[kMax_Held];
thread_local int t_held_count = 0;

}  // namespace

void Check_Order(const void* lock, Lock_Rank rank) noexcept {
  for (int i = 0; i < t_held_count; ++i) {
    assert(t_held[i].Lock != lock && "a lock taken twice by one thread");
    assert(t_held[i].Rank < rank && "a lock taken against the lock order (master_pkg.cc)");
  }
}

void Note_Acquire(const void* lock, Lock_Rank rank) noexcept {
  assert(t_held_count < kMax_Held && "more locks held at once than the lock order allows");
  t_held[t_held_count++] = {lock, rank};
}

void Note_Release(const void* lock) noexcept {
  for (int i = t_held_count - 1; i >= 0; --i) {
    if (t_held[i].Lock != lock) continue;
    for (int j = i + 1; j < t_held_count; ++j) t_held[j - 1] = t_held[j];
    --t_held_count;
    return;
  }
  assert(false && "an unlock by a thread that does not hold the lock");
}

bool Held_By_Me(const void* lock) noexcept {
  for (int i = 0; i < t_held_count; ++i) {
    if (t_held[i].Lock == lock) return true;
  }
  return false;
}

}  // namespace rendezvous::Lock_Pkg

#endif  // !NDEBUG
