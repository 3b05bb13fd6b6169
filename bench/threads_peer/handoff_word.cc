// The futex calls of Handoff_Word. Any return of the futex wait may be spurious; the loop decides
// from the word alone.
#include "bench/threads_peer/handoff_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace threads_peer {
namespace {

// Sleeps only if *word still equals `expected` when the kernel looks.
void Futex_Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

// Wakes the one thread that may sleep on *word.
void Futex_Wake(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void Handoff_Word::Post(std::uint32_t state) {
  // acq_rel: release publishes what the poster wrote before; the exchange sees the sleeper bit
  // of a waiter whose compare-and-swap came first (both are read-modify-writes of one word).
  const std::uint32_t old = word_.exchange(state, std::memory_order_acq_rel);
  if ((old & kSleeper) != 0) Futex_Wake(&word_);
}

std::uint32_t Handoff_Word::Await_Change(std::uint32_t from, std::chrono::nanoseconds spin) {
  // The spin pays only while the poster is running now; the clock is read every 32 pauses, so
  // the bound holds within a microsecond or so.
  if (spin.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (;;) {
      for (int k = 0; k < 32; ++k) {
        const std::uint32_t v = word_.load(std::memory_order_acquire) & ~kSleeper;
        if (v != from) return v;
        Relax();
      }
      if (std::chrono::steady_clock::now() >= until) break;
    }
  }
  for (;;) {
    std::uint32_t v = word_.load(std::memory_order_acquire);
    if ((v & ~kSleeper) != from) return v & ~kSleeper;
    // relaxed on failure: the loop re-reads with acquire.
    if (v == from && !word_.compare_exchange_strong(v, from | kSleeper, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
      continue;
    }
    Futex_Wait(&word_, from | kSleeper);
  }
}

}  // namespace threads_peer
