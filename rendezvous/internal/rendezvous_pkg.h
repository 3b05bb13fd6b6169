// Rendezvous_Pkg: the entry call, the simple accept and the end of a rendezvous, and the
// acceptance steps the selective accept and task completion share.
//
// What it offers: RTS_Task_Entry_Call (and its waking-ahead form), RTS_Simple_Accept,
// RTS_End_Of_Rendezvous and RTS_Except_End_Of_Rendezvous, as Tasking_Interface offers them;
// for the other units, the acceptance rule (Accept_Call_Locked), the wait for an acceptance,
// the queue operations, the completion of a call and the purge of a completing task.
//
// Blocking: an entry call waits until its rendezvous has ended; an accept until a call has been
// accepted (or the task is stopped: Abort_Signal). No lock is held while waiting.
// Memory ordering: the caller's writes before its call are visible to the acceptor once the
// call is accepted (the Accepted_Call store is a release, its load an acquire); the acceptor's
// writes before the end of the rendezvous are visible to the caller once it sees Completed.
#ifndef RENDEZVOUS_INTERNAL_RENDEZVOUS_PKG_H_
#define RENDEZVOUS_INTERNAL_RENDEZVOUS_PKG_H_

#include "rendezvous/errors/errors.h"
#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Rendezvous_Pkg {

using Tasking_Types_Pkg::Abort_Signal;
using Tasking_Types_Pkg::ECD_Rec;
using Tasking_Types_Pkg::Select_Record;
using Tasking_Types_Pkg::Task_Obj_Header;
using Tasking_Types_Pkg::TCB_Type;

// ---- The operations (see tasking_interface.h) ----

void RTS_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry);
// The timed call (withdrawn if not accepted by Deadline) and the conditional call (made only if
// the acceptor waits with the entry open now); both return whether the call happened.
bool RTS_Timed_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry,
                               Parker_Pkg::Deadline Deadline);
bool RTS_Conditional_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry);
void RTS_Call_Coming(Task_Obj_Header* Task);
int Call_Coming_Reach() noexcept;
void* RTS_Simple_Accept(int Which_Entry);
void RTS_End_Of_Rendezvous();
void RTS_Except_End_Of_Rendezvous(const errors::Error& Exc);

// ---- Shared with the selective accept and task completion ----

// The first alternative of R, in statement order, that accepts `entry`; -1 when none.
int Alternative_For_Entry(const Select_Record* R, int entry) noexcept;
// The acceptance rule for `call` on the acceptor's Current_Select_Info.
// Requires the acceptor's monitor lock held. The acceptor still has to be woken by the caller.
void Accept_Call_Locked(TCB_Type* acceptor, ECD_Rec* call) TS_REQUIRES(acceptor->Monitor.Lock);
// Waits until a call has been accepted for the current accept and makes it the top of the
// stack of calls in rendezvous. Throws Abort_Signal when the task is stopped first.
ECD_Rec* Wait_For_Acceptance(TCB_Type* self);
// As Wait_For_Acceptance, but returns null when no call has been accepted by `deadline`; the
// accept's registration is then cleared (under the monitor lock, after a last look at the slot).
ECD_Rec* Wait_For_Acceptance_Until(TCB_Type* self, Parker_Pkg::Deadline deadline);
// Takes the first call of `entry`'s queue of T, or null. Requires T's monitor lock held.
ECD_Rec* Dequeue_Locked(TCB_Type* T, int entry) noexcept TS_REQUIRES(T->Monitor.Lock);
// Completes a call (with `error` when not null) and wakes its caller; the record must not be
// touched after this.
void Complete_Call(ECD_Rec* call, const errors::Error* error) noexcept;
// The callee side of a task's completion: uncallable; queued calls, then calls in rendezvous,
// completed with TASKING_ERROR.
void Set_Uncallable_And_Purge(TCB_Type* T) noexcept;

}  // namespace rendezvous::Rendezvous_Pkg

#endif  // RENDEZVOUS_INTERNAL_RENDEZVOUS_PKG_H_
