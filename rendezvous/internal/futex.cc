/*
 * Passes waits and wakes on a caller's 32-bit word straight to the kernel and drops each result,
 * so a wake, a timeout, a signal and a changed word look alike to the caller.
 */
#include "rendezvous/internal/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace rendezvous::Tasking_Futex {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the futex word must be a plain 32-bit word");

// The words are private to the process: FUTEX_PRIVATE_FLAG skips the shared-mapping lookup.
void Futex_Wait(const std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

// FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the clock of steady_clock here.
void Futex_Wait_Until(const std::atomic<std::uint32_t>* word, std::uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) noexcept {
  static_assert(std::chrono::steady_clock::is_steady);
  const auto since = deadline.time_since_epoch();
  // The cast drops the fraction, which becomes tv_nsec: a deadline 2.5 s after the epoch gives 2
  // and 500000000.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(secs.count());
  at.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - secs).count());
  // Matching any bit lets the plain wake in Futex_Wake reach this sleeper too.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE,
          expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void Futex_Wake(std::atomic<std::uint32_t>* word, int count) noexcept {
  // A negative count wakes every sleeper on the word.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE,
          count < 0 ? INT_MAX : count, nullptr, nullptr, 0);
}

}  // namespace rendezvous::Tasking_Futex
