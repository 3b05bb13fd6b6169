// Task_Census: the process's count of tasks that run, that sleep and that wait for another task,
// in one word.
//
// The word holds three counts: Running, the tasks that run a body (the environment task counts
// from the start); Sleeping, the tasks asleep in any wait of the waiter, counted by the sleeper
// itself on its way in and out, as the spin policy has always counted them; Blocked, the tasks in
// a wait that only another task can end, counted in by the sleeper and out by its waker. Awake
// is Running less Blocked: the tasks that can still act. Every change is one atomic add to the
// word, so a sleep that the census counts as blocked costs its sleeper the one add in (Sleeping
// and Blocked together) and the one add out (Sleeping), and its waker one add (Blocked).
//
// Awake is never too low while any task can still act, which is what makes Awake == 0 mean that
// nothing can ever wake any task of the process:
//   - a task counts itself blocked (Block_Sleep, Reblock) only after it has announced its sleep
//     on its waiter's word and found its wait not satisfied; a task that terminates leaves
//     Running (Task_Ended) after its last wake of another task;
//   - a waker counts the sleeper out of Blocked (Unblock) before the store to the sleeper's word
//     that lets it go, and takes that back (Undo_Unblock) only when that store found the sleeper
//     already gone: an excess lasts while the waker itself runs, and only delays a finding.
// The waiter (task_waiter.h) keeps this protocol; verify/deadlock.pml checks it. Blocked may be
// -1 for a moment (a waker before its sleeper's count): it is the top field, so the borrow
// touches no other count, and Awake is then no 0.
//
// Runnable is Running less Sleeping: the spin policy's estimate of the tasks that want a CPU.
//
// When a step brings Awake to 0 the stepping thread calls All_Waiting_If_Zero, which hands the
// word its step made to the handler installed by the layer above (the finding, the report, the
// end of the program); with no handler it does nothing.
//
// Threads: any thread; nothing blocks or allocates.
// Memory ordering: Task_Ended is a release and Runnable_Acquire an acquire (the end of a program
// reads what a task did before it ended); the rest are relaxed. The census's own modification
// order is what the finding needs: a waker's Unblock is sequenced before its release CAS on the
// sleeper's word, which the sleeper reads with acquire before it can count itself blocked again,
// so that count follows the Unblock in the census's order; a task's own steps follow each other.
#ifndef RENDEZVOUS_INTERNAL_TASK_CENSUS_H_
#define RENDEZVOUS_INTERNAL_TASK_CENSUS_H_

#include <atomic>
#include <cstdint>

namespace rendezvous::Task_Census {

// The fields of the word: Running in bits 0-20, Sleeping in bits 21-41, Blocked in bits 42-63.
// 2^21 tasks are more than a process can have threads.
inline constexpr std::uint64_t kRunning_One = 1;
inline constexpr std::uint64_t kSleeping_One = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kBlocked_One = std::uint64_t{1} << 42;
inline constexpr std::uint64_t kField_Mask = (std::uint64_t{1} << 21) - 1;

namespace detail {
extern std::atomic<std::uint64_t> g_word;
inline std::uint64_t Add(std::uint64_t delta) noexcept {
  return detail::g_word.fetch_add(delta, std::memory_order_relaxed) + delta;
}
}  // namespace detail

inline int Running_Of(std::uint64_t word) noexcept {
  return static_cast<int>(word & kField_Mask);
}
inline int Sleeping_Of(std::uint64_t word) noexcept {
  return static_cast<int>((word >> 21) & kField_Mask);
}
// Running less Blocked; never 0 while Blocked is -1 for a moment (it reads as 2^22 - 1).
inline long Awake_Of(std::uint64_t word) noexcept {
  return static_cast<long>(word & kField_Mask) - static_cast<long>(word >> 42);
}

// A task's thread has started its body / has ended it (after its last wake of another task).
// Task_Ended returns the word its step made.
void Task_Started() noexcept;
std::uint64_t Task_Ended() noexcept;
// The sleeper: goes to sleep in a wait that only another task can end (Sleeping and Blocked);
// goes back to such a sleep inside one sleep (Blocked: a wake ahead it does not take). Each
// returns the word its step made.
inline std::uint64_t Block_Sleep() noexcept {
  return detail::Add(kSleeping_One + kBlocked_One);
}
inline std::uint64_t Reblock() noexcept {
  return detail::Add(kBlocked_One);
}
// The waker, before the store that lets a blocked sleeper go / when that store failed (also the
// sleeper that a waker reached before it slept).
inline void Unblock() noexcept {
  detail::Add(0 - kBlocked_One);
}
inline void Undo_Unblock() noexcept {
  detail::Add(kBlocked_One);
}
// Any sleep of the waiter ends (the sleeper, awake again); a sleep that ends by itself begins.
inline void Sleep_Begins() noexcept {
  detail::Add(kSleeping_One);
}
inline void Sleep_Ends() noexcept {
  detail::Add(0 - kSleeping_One);
}

inline std::uint64_t Word() noexcept {
  return detail::g_word.load(std::memory_order_relaxed);
}
inline int Runnable() noexcept {
  const std::uint64_t w = Word();
  return Running_Of(w) - Sleeping_Of(w);
}
inline int Runnable_Acquire() noexcept {
  const std::uint64_t w = detail::g_word.load(std::memory_order_acquire);
  return Running_Of(w) - Sleeping_Of(w);
}

// What runs when a step has brought Awake to 0: called with the word that step made, on the
// stepping thread, which holds no lock. Installed once by the layer above, before any task.
using All_Waiting_Handler = void (*)(std::uint64_t word) noexcept;
void Set_All_Waiting_Handler(All_Waiting_Handler handler) noexcept;
// Calls the handler when `word` (a step's result) has Awake == 0.
void All_Waiting_If_Zero(std::uint64_t word) noexcept;

}  // namespace rendezvous::Task_Census

#endif  // RENDEZVOUS_INTERNAL_TASK_CENSUS_H_
