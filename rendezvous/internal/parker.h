// The parkers: how every wait of the tasking layer sleeps on its own 32-bit state word.
//
// A parker is paired with one or more words that its sleepers watch. Park(word, expected)
// sleeps only while the word still equals `expected`; Wake_One/Wake_All(word), called after the
// waker's own store to the word, end such sleeps. Park_Until(word, expected, deadline) is the
// same sleep bounded by a point of std::chrono::steady_clock and returns whether the deadline
// has passed. Any return may be spurious (a signal, a stale wake, a wake meant for another word
// of the same parker): callers re-read their word after every return and decide from it, never
// from the return itself. No call allocates or throws.
//
// Two backends with one interface, chosen at compile time by the type Parker:
//   Futex_Parker    sleeps on the word itself with the futex; holds nothing (an empty type, so
//                   a [[no_unique_address]] member costs no byte).
//   Condvar_Parker  sleeps on a mutex and condition variable of its own; the word is read under
//                   the mutex and the wakers notify under it, so a store made before the wake
//                   cannot fall between a sleeper's last look and its wait.
// The rendezvous_condvar build of the layer selects Condvar_Parker; every sleep site names only
// Parker, so both builds sleep in the same places.
//
// Memory ordering: a parker orders nothing for its callers. Wakers publish with their own
// stores (release or seq_cst) before waking; sleepers read their word with acquire after a
// return.
#ifndef RENDEZVOUS_INTERNAL_PARKER_H_
#define RENDEZVOUS_INTERNAL_PARKER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rendezvous/internal/futex.h"

namespace rendezvous::Parker_Pkg {

using Deadline = std::chrono::steady_clock::time_point;

class Futex_Parker {
 public:
  // Sleeps only if `word` still equals `expected` when the kernel looks at it.
  void Park(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
    Tasking_Futex::Futex_Wait(&word, expected);
  }
  // As Park, until `deadline` at the latest. Returns whether the deadline has passed.
  bool Park_Until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                  Deadline deadline) noexcept;
  // Wakes one / every thread sleeping in Park or Park_Until on `word`.
  void Wake_One(std::atomic<std::uint32_t>& word) noexcept { Tasking_Futex::Futex_Wake(&word, 1); }
  void Wake_All(std::atomic<std::uint32_t>& word) noexcept { Tasking_Futex::Futex_Wake(&word, -1); }
};

class Condvar_Parker {
 public:
  Condvar_Parker() = default;
  Condvar_Parker(const Condvar_Parker&) = delete;
  Condvar_Parker& operator=(const Condvar_Parker&) = delete;

  // Sleeps while `word` equals `expected`, looking at it under the parker's mutex.
  void Park(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
  // As Park, until `deadline` at the latest. Returns whether the deadline has passed.
  bool Park_Until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                  Deadline deadline) noexcept;
  // Wakes one / every thread sleeping on this parker (whichever word it watches).
  void Wake_One(std::atomic<std::uint32_t>& word) noexcept;
  void Wake_All(std::atomic<std::uint32_t>& word) noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The one choice of backend for the layer's build (see the CMake file of the layer).
#if defined(TASKING_WAITER_CONDVAR)
using Parker = Condvar_Parker;
#else
using Parker = Futex_Parker;
#endif

}  // namespace rendezvous::Parker_Pkg

#endif  // RENDEZVOUS_INTERNAL_PARKER_H_
