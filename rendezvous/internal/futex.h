// The one place where the tasking layer talks to the futex system call.
//
// Any wake may be spurious, and a wait may return early (a signal, a changed word): callers
// re-read their own state word after every return and decide from it, never from the result.
//
// Memory ordering: the system call orders nothing by itself; callers publish with their own
// atomic stores (release) before waking and read with acquire after waking.
#ifndef RENDEZVOUS_INTERNAL_FUTEX_H_
#define RENDEZVOUS_INTERNAL_FUTEX_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace rendezvous::Tasking_Futex {

// Sleeps only if `*word` still equals `expected` when the kernel looks at it; returns at the
// latest when woken by Futex_Wake on the same word. No time limit.
void Futex_Wait(const std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept;

// As Futex_Wait, and returns at the latest once std::chrono::steady_clock reaches `deadline`
// (an absolute time on the same monotonic clock).
void Futex_Wait_Until(const std::atomic<std::uint32_t>* word, std::uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) noexcept;

// Wakes at most `count` threads sleeping in Futex_Wait on `word`.
void Futex_Wake(std::atomic<std::uint32_t>* word, int count) noexcept;

}  // namespace rendezvous::Tasking_Futex

#endif  // RENDEZVOUS_INTERNAL_FUTEX_H_
