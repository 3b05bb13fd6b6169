// Handoff_Word: a 32-bit state word that two threads advance in turn, with a futex beneath for
// the side that waits. Post() stores a new state and wakes the waiter if one sleeps;
// Await_Change() returns once the state differs from a given one, after a spin bounded in time.
//
// Rules: at most one thread waits on a word at any time (the callers' protocol guarantees it), so
// a single sleeper bit is enough. A waiter sets the bit (compare-and-swap from the state it saw)
// just before it sleeps; a Post that replaces a word with the bit set makes the wake system call,
// one that finds no sleeper makes none. States never contain the sleeper bit.
//
// Memory ordering: Post() releases and Await_Change() acquires, so what the poster wrote before
// Post() is visible to the waiter once it has seen the new state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace threads_peer {

class Handoff_Word {
 public:
  static constexpr std::uint32_t kSleeper = 0x80000000u;

  explicit Handoff_Word(std::uint32_t state) : word_(state) {}
  Handoff_Word(const Handoff_Word&) = delete;
  Handoff_Word& operator=(const Handoff_Word&) = delete;

  // Sets the state (without the sleeper bit) and wakes the waiter if it sleeps.
  void Post(std::uint32_t state);

  // Returns the first state seen that differs from `from`. Spins (pause, no yield) for at most
  // `spin` first, then sleeps on the futex; re-reads the word after every wake.
  std::uint32_t Await_Change(std::uint32_t from, std::chrono::nanoseconds spin);

  // The state now, without waiting.
  std::uint32_t Load() const { return word_.load(std::memory_order_acquire) & ~kSleeper; }

 private:
  std::atomic<std::uint32_t> word_;
};

}  // namespace threads_peer
