#include "rendezvous/monitor_lock.h"

#include "rendezvous/futex.h"
#include "rendezvous/task_waiter.h"

namespace Tasking_Types_Pkg {
namespace {

// Pause rounds before sleeping: a few critical sections' worth.
constexpr int kLock_Spin = 200;

}  // namespace

void Monitor_Lock::Lock_Slow() noexcept {
  if (Task_Waiter::Usable_Cpus() > 1) {
    for (int i = 0; i < kLock_Spin; ++i) {
      if (word_.load(std::memory_order_relaxed) == kFree) {
        std::uint32_t expected = kFree;
        if (word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          return;
        }
      }
      Task_Waiter::Cpu_Relax();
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

}  // namespace Tasking_Types_Pkg
