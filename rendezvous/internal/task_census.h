// Task_Census: the process's count of tasks that can still act, and of the sleeps that end by
// themselves, in one word.
//
// The word holds three fields: Awake, the tasks that run a body (the environment task counts
// from the start) less those asleep in a wait that only another task can end (Block, below);
// Sleeping, the tasks asleep in a wait that ends by itself (a time limit, the activation of
// tasks already started); and a generation that every change moves, so that a reader can see
// that nothing moved between two looks. Every change is one atomic add to the word.
//
// Awake is never too low while any task can still act, which is what makes Awake == 0 mean that
// nothing can ever wake any task of the process:
//   - a task leaves it (Block) only after it has announced its sleep on its waiter's word and
//     found its wait not satisfied; a task that terminates leaves it (Task_Ended) after its last
//     wake of another task;
//   - a waker adds the sleeper back (Unblock) before the store to the sleeper's word that lets it
//     go, and takes the add back (Undo_Unblock) only when that store found the sleeper already
//     gone: an excess lasts while the waker itself runs, and only delays a finding.
// The waiter (task_waiter.h) keeps this protocol; verify/deadlock.pml checks it.
//
// Runnable is Awake less Sleeping: the spin policy's estimate of the tasks that want a CPU.
//
// When a step brings Awake to 0 the stepping thread calls All_Waiting, which hands the word its
// step made to the handler installed by the layer above (the finding, the report, the end of the
// program); with no handler it does nothing.
//
// Threads: any thread; nothing blocks or allocates.
// Memory ordering: Task_Ended is a release and Runnable_Acquire an acquire (the end of a program
// reads what a task did before it ended); the rest are relaxed. The census's own modification
// order is what the finding needs: a waker's Unblock is sequenced before its release CAS on the
// sleeper's word, which the sleeper reads with acquire before it can count itself out again, so
// that count out follows the Unblock in the census's order; a task's own steps follow each other.
#ifndef RENDEZVOUS_INTERNAL_TASK_CENSUS_H_
#define RENDEZVOUS_INTERNAL_TASK_CENSUS_H_

#include <atomic>
#include <cstdint>

namespace rendezvous::Task_Census {

// The fields of the word: Awake in bits 0-23, Sleeping in bits 24-47, the generation above
// (it wraps; only equality is asked of it). 2^24 tasks are more than a process can have threads.
inline constexpr std::uint64_t kAwake_One = 1;
inline constexpr std::uint64_t kSleeping_One = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kGeneration_One = std::uint64_t{1} << 48;
inline constexpr std::uint64_t kField_Mask = (std::uint64_t{1} << 24) - 1;

namespace detail {
extern std::atomic<std::uint64_t> g_word;
}  // namespace detail

inline int Awake_Of(std::uint64_t word) noexcept {
  return static_cast<int>(word & kField_Mask);
}
inline int Sleeping_Of(std::uint64_t word) noexcept {
  return static_cast<int>((word >> 24) & kField_Mask);
}

// A task's thread has started its body / has ended it (after its last wake of another task).
// Task_Ended returns the word its step made.
void Task_Started() noexcept;
std::uint64_t Task_Ended() noexcept;
// A task goes to sleep in a wait that only another task can end / a waker gives it back (or
// takes that back). Block returns the word its step made.
inline std::uint64_t Block() noexcept {
  return detail::g_word.fetch_add(kGeneration_One - kAwake_One, std::memory_order_relaxed) +
         kGeneration_One - kAwake_One;
}
inline void Unblock() noexcept {
  detail::g_word.fetch_add(kGeneration_One + kAwake_One, std::memory_order_relaxed);
}
inline void Undo_Unblock() noexcept {
  detail::g_word.fetch_add(kGeneration_One - kAwake_One, std::memory_order_relaxed);
}
// A sleep that ends by itself begins / ends.
inline void Sleep_Begins() noexcept {
  detail::g_word.fetch_add(kGeneration_One + kSleeping_One, std::memory_order_relaxed);
}
inline void Sleep_Ends() noexcept {
  detail::g_word.fetch_add(kGeneration_One - kSleeping_One, std::memory_order_relaxed);
}

inline std::uint64_t Word() noexcept {
  return detail::g_word.load(std::memory_order_relaxed);
}
inline int Runnable() noexcept {
  const std::uint64_t w = Word();
  return Awake_Of(w) - Sleeping_Of(w);
}
inline int Runnable_Acquire() noexcept {
  const std::uint64_t w = detail::g_word.load(std::memory_order_acquire);
  return Awake_Of(w) - Sleeping_Of(w);
}

// What runs when a step has brought Awake to 0: called with the word that step made, on the
// stepping thread, which holds no lock. Installed once by the layer above, before any task.
using All_Waiting_Handler = void (*)(std::uint64_t word) noexcept;
void Set_All_Waiting_Handler(All_Waiting_Handler handler) noexcept;
// Calls the handler when `word` (a step's result) has Awake == 0.
void All_Waiting_If_Zero(std::uint64_t word) noexcept;

}  // namespace rendezvous::Task_Census

#endif  // RENDEZVOUS_INTERNAL_TASK_CENSUS_H_
