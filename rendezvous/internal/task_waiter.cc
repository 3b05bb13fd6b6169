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
// A blocked owner is counted awake before the CAS that lets it go, and the count taken back when
// the CAS fails (the census's rule, task_census.h). That CAS is a release, which the owner's
// acquire that sees kWoken_Ahead reads: the owner's next count out comes after this count in.
bool Task_Waiter::Wake_Ahead() noexcept {
  std::uint32_t expected = word_.load(std::memory_order_relaxed);
  if (expected == kParked) {
    if (!word_.compare_exchange_strong(expected, kWoken_Ahead, std::memory_order_relaxed)) {
      return false;
    }
  } else if (expected == kBlocked) {
    Task_Census::Unblock();
    if (!word_.compare_exchange_strong(expected, kWoken_Ahead, std::memory_order_release,
                                       std::memory_order_relaxed)) {
      Task_Census::Undo_Unblock();
      return false;
    }
  } else {
    return false;
  }
  Wake_Sleeper();
  g_ahead_sent.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// A waiter the census counts as blocked is given back by its waker (Unpark, Wake_Ahead), which
// moves the word off kBlocked: the census's rule, checked in verify/deadlock.pml.
void Task_Waiter::Unpark_Slow(std::uint32_t seen) noexcept {
  for (;;) {
    if (seen == kBlocked) {
      Task_Census::Unblock();
      if (word_.compare_exchange_strong(seen, kNotified, std::memory_order_release)) break;
      Task_Census::Undo_Unblock();  // the owner had gone meanwhile; `seen` is the new value
      continue;
    }
    if (word_.compare_exchange_strong(seen, kNotified, std::memory_order_release)) {
      if (seen == kParked) Wake_Sleeper();
      return;
    }
  }
  Wake_Sleeper();
}

// The way to a sleep is where the spin policy counts the CPUs again (when due): a sleep costs
// microseconds anyway. The owner counts itself blocked after it has announced the sleep (kBlocked)
// and found its wait unsatisfied; when that left no task awake, the finding runs here, before the
// sleep. Only a waker moves the word off kBlocked (and counts the owner out of Blocked first), so
// the loop ends only once the owner is awake again in the census.
void Task_Waiter::Sleep_Blocked() noexcept {
  Spin_Policy::Maybe_Sample();
  Task_Census::All_Waiting_If_Zero(Task_Census::Block_Sleep());
  while (word_.load(std::memory_order_relaxed) == kBlocked) parker_.Park(word_, kBlocked);
  Task_Census::Sleep_Ends();
}

void Task_Waiter::Sleep_Announced_Until(Parker_Pkg::Deadline deadline) noexcept {
  Spin_Policy::Maybe_Sample();
  Spin_Policy::Sleep_Begins();
  parker_.Park_Until(word_, kParked, deadline);
  Spin_Policy::Sleep_Ends();
}

// Loops because the futex may return without a permit (a spurious wake, a signal, a wake ahead,
// which is meant for a wait at an accept and here only turned back into the sleeping state); it
// ends only when the owner itself turns a permit (kNotified) back into kEmpty.
void Task_Waiter::Park_Slow(std::uint32_t parked) noexcept {
  const auto permit = [this] { return word_.load(std::memory_order_relaxed) == kNotified; };
  if (Spin_Policy::Timed_Spin(permit, Budget_Ns())) {
    std::uint32_t expected = kNotified;
    // Only the owner takes a permit away: this cannot fail once the spin has seen it.
    if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
  }
  std::uint32_t expected = kEmpty;
  if (!word_.compare_exchange_strong(expected, parked, std::memory_order_acquire)) {
    // The only other value the word can hold here is kNotified: a permit came meanwhile.
    word_.store(kEmpty, std::memory_order_relaxed);  // relaxed: the failed CAS was an acquire
    return;
  }
  const bool blocked = parked == kBlocked;
  Spin_Policy::Maybe_Sample();
  // Blocked: counted blocked after the announcement; the waker that moves the word counts the
  // owner out of Blocked (Unpark, Wake_Ahead), so a wake ahead taken back to kBlocked counts it
  // blocked once more. The sleep itself is counted once, from here to the end.
  if (blocked) {
    Task_Census::All_Waiting_If_Zero(Task_Census::Block_Sleep());
  } else {
    Spin_Policy::Sleep_Begins();
  }
  for (;;) {
    parker_.Park(word_, parked);
    expected = kNotified;
    if (word_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) break;
    // relaxed: a failure leaves kNotified, taken by the CAS above on the next round.
    if (expected == kWoken_Ahead &&
        word_.compare_exchange_strong(expected, parked, std::memory_order_relaxed) && blocked) {
      Task_Census::All_Waiting_If_Zero(Task_Census::Reblock());
    }
  }
  Spin_Policy::Sleep_Ends();
}

void Task_Waiter::Wake_Sleeper() noexcept {
  parker_.Wake_One(word_);
}

}  // namespace rendezvous::Task_Waiter_Pkg
