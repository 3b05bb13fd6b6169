#include "rendezvous/internal/parker.h"

namespace rendezvous::Parker_Pkg {

bool Futex_Parker::Park_Until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                              Deadline deadline) noexcept {
  if (std::chrono::steady_clock::now() >= deadline) return true;
  Tasking_Futex::Futex_Wait_Until(&word, expected, deadline);
  return std::chrono::steady_clock::now() >= deadline;
}

// relaxed loads under mutex_: a waker's store precedes its lock of mutex_, so a sleeper that
// takes mutex_ after the waker sees the store, and one that took it before is already waiting.
void Condvar_Parker::Park(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  while (word.load(std::memory_order_relaxed) == expected) changed_.wait(lock);
}

bool Condvar_Parker::Park_Until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                                Deadline deadline) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  while (word.load(std::memory_order_relaxed) == expected) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return std::chrono::steady_clock::now() >= deadline;
}

// The word is not read here: the caller stored it before the wake, and the lock orders that
// store before any sleeper's next look (see Park).
void Condvar_Parker::Wake_One(std::atomic<std::uint32_t>&) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_one();
}

void Condvar_Parker::Wake_All(std::atomic<std::uint32_t>&) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

}  // namespace rendezvous::Parker_Pkg
