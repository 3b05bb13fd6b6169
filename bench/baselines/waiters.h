// Baseline hand-off mechanisms: the primitives a programmer would reach for to make one thread
// wait for another, each behind the same two operations so that a benchmark scenario is written
// once and run over every mechanism.
//
//   FutexWaiter      a 32-bit word and futex wait/wake, no spinning: the blocking floor.
//   SpinFutexWaiter  the same word, with a bounded spin before the futex wait.
//   SpinWaiter       a pure spin on the word: the floor when both threads have a core of their own.
//   CondvarWaiter    std::mutex + std::condition_variable + a flag: what a user writes by hand.
//
// Each object has one waiter (the thread that owns it) and any number of posters:
//   Post()  from any thread: makes the owner's current or next Wait() return.
//   Wait()  owner only: blocks until a Post() has happened since the last Wait() returned, and
//           consumes it. Posts do not accumulate (a binary token): every scenario re-checks its own
//           condition after a wait, so one token per wake-up is enough.
//
// Memory ordering: Post() releases and Wait() acquires, so what the poster wrote before Post() is
// visible to the owner once Wait() has returned.
//
// None of these is product code; they are comparison points for the tasking layer's benchmarks.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace baselines {

// One pause of a spin loop: tells the core that the thread is waiting.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Number of CPUs this process may run on (its affinity mask, as taskset sets it).
inline int UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Sleeps only if *word still equals `expected` when the kernel looks; any return may be spurious,
// so callers re-read the word.
inline void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

// Wakes at most `count` threads sleeping on *word.
inline void FutexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
          0);
}

// The token word shared by FutexWaiter and SpinFutexWaiter. States of the word:
//   kEmpty     no token; the owner is running (or spinning).   Owner enters it by consuming.
//   kPosted    a token is waiting to be consumed.              Posters enter it.
//   kSleeping  no token and the owner is (about to be) asleep. Only the owner enters it.
// A poster that replaces kSleeping by kPosted makes the wake system call; one that finds kEmpty or
// kPosted makes none, which is what keeps the spinning variant free of system calls.
template <int kSpinLimit>
class alignas(64) TokenWord {
 public:
  void Post() {
    // release: publishes the poster's writes to the owner, who consumes with acquire.
    if (word_.exchange(kPosted, std::memory_order_release) == kSleeping) FutexWake(&word_, 1);
  }

  void Wait() {
    // Fast path: a token already there, or one that arrives within the spin bound.
    for (int i = 0; i < spin_limit_; ++i) {
      if (word_.load(std::memory_order_relaxed) == kPosted && TryConsume()) return;
      Relax();
    }
    WaitSlow();
  }

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kPosted = 1;
  static constexpr uint32_t kSleeping = 2;

  // Only the owner leaves kPosted, so this fails only if the word was not kPosted.
  bool TryConsume() {
    uint32_t posted = kPosted;
    return word_.compare_exchange_strong(posted, kEmpty, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  // Announces the sleep with kSleeping and sleeps; loops because a futex return may be spurious.
  // Ends when a poster has turned the word into kPosted and the owner has consumed it.
  void WaitSlow() {
    for (;;) {
      uint32_t seen = kEmpty;
      if (word_.compare_exchange_strong(seen, kSleeping, std::memory_order_relaxed)) {
        seen = kSleeping;
      }
      if (seen == kPosted) {
        if (TryConsume()) return;
        continue;
      }
      FutexWait(&word_, kSleeping);
    }
  }

  // A spin on a single CPU only delays the partner that must run for the token to come.
  const int spin_limit_ = UsableCpus() > 1 ? kSpinLimit : 0;
  std::atomic<uint32_t> word_{kEmpty};
};

using FutexWaiter = TokenWord<0>;

// About 12 us of pauses (30 ns each on the cores this was tuned on): long enough to cover a partner
// that answers at once, short enough that a partner which does not costs little before the sleep.
using SpinFutexWaiter = TokenWord<400>;

// Pure spin. The loop has no bound of its own: it ends when the partner posts, so it is only run
// where every spinning thread has a CPU (MinCpus() below).
class alignas(64) SpinWaiter {
 public:
  void Post() { word_.store(1, std::memory_order_release); }
  void Wait() {
    while (word_.load(std::memory_order_relaxed) == 0) Relax();
    // A read-modify-write, not a store: it reads the latest post, so a post that lands between
    // the load and the clearing is consumed (and its writes acquired) rather than overwritten.
    word_.exchange(0, std::memory_order_acquire);
  }

 private:
  std::atomic<uint32_t> word_{0};
};

class alignas(64) CondvarWaiter {
 public:
  void Post() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_ = true;
    }
    changed_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return posted_; });
    posted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_ = false;  // Guarded by mutex_.
};

// CPUs a scenario needs to run `threads` threads that may all spin at once with this mechanism.
template <class Waiter>
constexpr int MinCpus(int threads) {
  (void)threads;
  return 1;
}
template <>
constexpr int MinCpus<SpinWaiter>(int threads) {
  return threads;
}

}  // namespace baselines
