#include "rendezvous/internal/monitor_lock.h"

#include "rendezvous/internal/spin_policy.h"

namespace rendezvous::Monitor_Lock_Pkg {

// The spin is bounded by rounds and made only where the policy allows it
// (Spin_Policy::Lock_May_Spin).
void Monitor_Lock::Lock_Slow() noexcept {
  if (Spin_Policy::Lock_May_Spin()) {
    for (int i = 0; i < Spin_Policy::kLock_Spin_Rounds; ++i) {
      if (word_.load(std::memory_order_relaxed) == kFree) {
        std::uint32_t expected = kFree;
        if (word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          return;
        }
      }
      Spin_Policy::Cpu_Relax();
    }
  }
  // Marking the word kContended before sleeping makes the holder's unlock wake a sleeper.
  while (word_.exchange(kContended, std::memory_order_acquire) != kFree) {
    parker_.Park(word_, kContended);
  }
}

void Monitor_Lock::Wake_One() noexcept {
  parker_.Wake_One(word_);
}

}  // namespace rendezvous::Monitor_Lock_Pkg
