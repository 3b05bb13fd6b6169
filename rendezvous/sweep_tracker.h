// Sweep_Tracker: waking the next acceptors of a sweep ahead of time.
//
// A sweep is a caller calling the tasks of one activation list one after the other, in list
// order. Each task publishes its list successor at its accepts (Publish_Sweep_Link); a caller's
// Sweep_Step sees a call on the successor of its last callee as one more step and names the task
// Task_Waiter::Wake_Ahead_Reach() places further on, which the acceptor of this call wakes
// (Task_Waiter::Wake_Ahead) once it has ended the rendezvous. Everything here is a hint: the
// pointers may be stale (pooled blocks, relaxed links), and a wrong one costs a spurious wake and
// a bounded spin, never a wrong call.
//
// Both run on the calling task's own thread and take no lock. The tracker's fields are the
// caller's own (TCB_Type::Sweep_*); Sweep_Next is written by its own task, read by any caller.
//
// Memory ordering: relaxed throughout; nothing is published through these fields.
#ifndef RENDEZVOUS_SWEEP_TRACKER_H_
#define RENDEZVOUS_SWEEP_TRACKER_H_

#include <atomic>

#include "rendezvous/tasking_types_pkg.h"

namespace Task_Control {

// One step of `self`'s tracker for a call on T: the task to wake ahead with this call, or null.
// O(1): at most two link reads.
Tasking_Types_Pkg::TCB_Type* Sweep_Step(Tasking_Types_Pkg::TCB_Type* self,
                                        Tasking_Types_Pkg::TCB_Type* T) noexcept;

// At each accept of `self`: makes its activation successor readable by its callers. The task
// reads its own link, which its creator wrote before starting it; the published copy is stored
// only when it changed (so a task's later accepts write nothing).
inline void Publish_Sweep_Link(Tasking_Types_Pkg::TCB_Type* self) noexcept {
  Tasking_Types_Pkg::TCB_Type* next = self->Next_In_Activation;
  if (self->Sweep_Next.load(std::memory_order_relaxed) != next) {
    self->Sweep_Next.store(next, std::memory_order_relaxed);
  }
}

}  // namespace Task_Control

#endif  // RENDEZVOUS_SWEEP_TRACKER_H_
