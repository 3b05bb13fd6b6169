// The tasking layer's test hooks, in one place: ways for the suites and the benchmarks to steer
// the layer (force a wake-ahead reach, a sign of contention, a failed allocation or thread
// creation) and to look at its state (the pool, the stacks, the unjoined threads). No product
// header declares any of them.
//
// They exist only in a build of the layer with TASKING_TESTING_HOOKS defined (the CMake option
// RENDEZVOUS_TESTING_HOOKS: on where the tests or the benchmarks are built, off in the builds of
// the programs alone), and this header then declares them. Without it the header declares only
// Fault_Fires, as a constant false, so that the fault points of the product code compile to
// nothing; a test that uses a hook does not compile in such a build.
//
// Threads: every hook may be called from any thread; the steering hooks are relaxed stores, set
// by a test before the tasks they steer run (their creation orders the store before their reads).
#ifndef RENDEZVOUS_INTERNAL_TESTING_SEAM_H_
#define RENDEZVOUS_INTERNAL_TESTING_SEAM_H_

#include <atomic>
#include <cstdint>

namespace rendezvous::Tasking_Types_Pkg {
struct TCB_Type;
}  // namespace rendezvous::Tasking_Types_Pkg

namespace rendezvous::Testing_Seam {

// A fault point of the product code: true when this is the event a test asked to fail (the
// countdown is the point's own: n > 0 fails the n-th next event, 0 none).
#if defined(TASKING_TESTING_HOOKS)
bool Fault_Fires(std::atomic<int>& countdown) noexcept;
#else
inline bool Fault_Fires(std::atomic<int>& /*countdown*/) noexcept {
  return false;
}
#endif

}  // namespace rendezvous::Testing_Seam

#if defined(TASKING_TESTING_HOOKS)

namespace rendezvous::Spin_Policy {
// Takes a sample at once whatever its age, with `runnable` in place of the kernel's count when it
// is >= 0; returns whether the sample was a sign of contention.
bool Testing_Sample(int runnable) noexcept;
// The end of the current hold (0: none yet).
std::int64_t Testing_Hold_End_Ns() noexcept;
// A hold without end, until Testing_Reset.
void Testing_Hold_Forever() noexcept;
// Forgets every sign of contention (the hold included).
void Testing_Reset() noexcept;
// Sweeps have tasks woken `reach` places ahead whatever the CPUs and the load (0: no wake ahead
// at all; -1: the policy again): Wake_Ahead_Reach returns it and Wake_Ahead_Allowed is true, so
// that a test sees the same wakes on one CPU as on many. Set before the tasks of the test run.
void Testing_Force_Wake_Ahead(int reach) noexcept;
}  // namespace rendezvous::Spin_Policy

namespace rendezvous::Task_Stacks {
// Stack slabs mapped now (the spare one included).
int Testing_Stack_Slabs() noexcept;
// false: guards of slots not yet used are made with mprotect, as on a kernel without guard
// regions; true: guard regions are tried again.
void Testing_Use_Guard_Regions(bool use) noexcept;
// Whether guards are made as guard regions (false once the kernel has refused one).
bool Testing_Guard_Regions_Used() noexcept;
}  // namespace rendezvous::Task_Stacks

namespace rendezvous::TCB_Pool {
// Makes the `n`-th next control block allocation fail as if no memory could be had (n = 1: the
// next one); 0 turns it off.
void Testing_Fail_Block_Allocation(int n) noexcept;
// Task threads created and not yet joined.
int Testing_Unjoined_Threads() noexcept;
// Whether T's block waits in the pool (its thread has ended its task).
bool Testing_Is_In_Pool(const Tasking_Types_Pkg::TCB_Type* T) noexcept;
// Joins every thread whose block waits in the pool; returns how many were joined.
int Testing_Join_Released_Threads() noexcept;
}  // namespace rendezvous::TCB_Pool

namespace rendezvous::Task_Spares {
struct Batch;
// The spares ready in batch B (0 when it is not open).
int Testing_Spares_Ready(const Batch& B) noexcept;
// Spares handed to a creator since the program began.
int Testing_Spares_Taken() noexcept;
// The most links that were making a spare at once since the last call.
int Testing_Most_Links_At_Once() noexcept;
}  // namespace rendezvous::Task_Spares

namespace rendezvous::Task_Life {
// Makes the `n`-th next thread creation fail as if the system had no thread to give (n = 1: the
// next one); 0 turns it off.
void Testing_Fail_Thread_Creation(int n) noexcept;
}  // namespace rendezvous::Task_Life

#endif  // TASKING_TESTING_HOOKS

#endif  // RENDEZVOUS_INTERNAL_TESTING_SEAM_H_
