#include "rendezvous/internal/monitor_lock.h"

#include "rendezvous/internal/futex.h"
#include "rendezvous/internal/spin_policy.h"

namespace Monitor_Lock_Pkg {
namespace {

// Pause rounds before sleeping: a few critical sections' worth.
constexpr int kLock_Spin = 200;

}  // namespace

// The spin is bounded by rounds (the holder's section is a few dozen instructions) and skipped
// on one CPU and while the machine is contended: a holder that lost its CPU will not be back
// soon. (Not by the running-task count: its counters change at every sleep and wake, and a
// look at them from every contended lock would cost more than the short spin.)
void Monitor_Lock::Lock_Slow() noexcept {
  if (Spin_Policy::Usable_Cpus() > 1 && !Spin_Policy::Contended()) {
    for (int i = 0; i < kLock_Spin; ++i) {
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
    Tasking_Futex::Futex_Wait(&word_, kContended);
  }
}

void Monitor_Lock::Wake_One() noexcept {
  Tasking_Futex::Futex_Wake(&word_, 1);
}

}  // namespace Monitor_Lock_Pkg
