#include "rendezvous/internal/task_waiter.h"

#include <unistd.h>

namespace rendezvous::Task_Waiter_Pkg {
namespace {

// Relaxed throughout: these counters are only read by benchmarks and tests.
std::atomic<long> g_ahead_sent{0};   // wakes ahead that woke a sleeper
std::atomic<long> g_ahead_taken{0};  // spins after a wake ahead that saw the call come

}  // namespace

Task_Waiter::Wake_Ahead_Counts Task_Waiter::Wake_Ahead_Totals() noexcept {
  return {g_ahead_sent.load(std::memory_order_relaxed),
          g_ahead_taken.load(std::memory_order_relaxed)};
}

void Task_Waiter::Count_Ahead_Taken() noexcept {
  g_ahead_taken.fetch_add(1, std::memory_order_relaxed);
}

// relaxed: the wake publishes nothing; the owner reads its wait's state with its own orders
// after any return from its sleep.
bool Task_Waiter::Wake_Ahead() noexcept {
  std::uint32_t expected = kParked;
  if (word_.load(std::memory_order_relaxed) != kParked ||
      !word_.compare_exchange_strong(expected, kWoken_Ahead, std::memory_order_relaxed)) {
    return false;
  }
  Wake_Sleeper();
  g_ahead_sent.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The way to a sleep is where the spin policy counts the CPUs again (when due): a sleep costs
// microseconds anyway.
void Task_Waiter::Sleep_Announced() noexcept {
  Spin_Policy::Maybe_Sample();
  Spin_Policy::Sleep_Begins();
  Sleep_While_Parked();
  Spin_Policy::Sleep_Ends();
}

void Task_Waiter::Sleep_Announced_Until(Parker_Pkg::Deadline deadline) noexcept {
  Spin_Policy::Maybe_Sample();
  Spin_Policy::Sleep_Begins();
  parker_.Park_Until(word_, kParked, deadline);
  Spin_Policy::Sleep_Ends();
}

// Loops because the futex may return without a permit (a spurious wake, a signal, a wake ahead,
// which is meant for a wait at an accept and here only turned back into kParked); it ends only
// when the owner itself turns a permit (kNotified) back into kEmpty.
void Task_Waiter::Park_Slow() noexcept {
  const auto permit = [this] { return word_.load(std::memory_order_relaxed) == kNotified; };
  if (Spin_Policy::Timed_Spin(permit, Budget_Ns())) {
    std::uint32_t expected = kNotified;
    // Only the owner takes a permit away: this cannot fail once the spin has seen it.
    if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
  }
  std::uint32_t expected = kEmpty;
  if (!word_.compare_exchange_strong(expected, kParked, std::memory_order_acquire)) {
    // The only other value the word can hold here is kNotified: a permit came meanwhile.
    word_.store(kEmpty, std::memory_order_relaxed);  // relaxed: the failed CAS was an acquire
    return;
  }
  Spin_Policy::Maybe_Sample();
  Spin_Policy::Sleep_Begins();
  for (;;) {
    Sleep_While_Parked();
    expected = kNotified;
    if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) break;
    // relaxed: a failure leaves kNotified, taken by the CAS above on the next round.
    if (expected == kWoken_Ahead) {
      word_.compare_exchange_strong(expected, kParked, std::memory_order_relaxed);
    }
  }
  Spin_Policy::Sleep_Ends();
}

// Returns when the word may have left kParked (or spuriously); the caller looks again.
void Task_Waiter::Sleep_While_Parked() noexcept {
  parker_.Park(word_, kParked);
}

void Task_Waiter::Wake_Sleeper() noexcept {
  parker_.Wake_One(word_);
}

}  // namespace rendezvous::Task_Waiter_Pkg
