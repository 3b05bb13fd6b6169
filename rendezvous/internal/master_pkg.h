// Master_Pkg: masters, the scopes that wait for the tasks they declare.
//
// A master is entered by RTS_Init_Master when a scope that declares tasks begins and completed by
// RTS_Finalize_And_Pop when it ends (also when an error leaves it: the thin layer in tasking.h
// does this from destructors, so C++ unwinding completes the masters on its way to a handler).
// Completing a master waits until every dependent has terminated; dependents that were created
// but never activated are released without ever running, and dependents waiting at a terminate
// alternative are stopped.
//
// The counting: a master's Nonterminable_Count holds 1 for its own task while that task is
// inside the scope, plus 1 per dependent that has neither terminated nor become terminable. The
// decrement rule (Set_Terminable_Already_Locked) lowers it and, at 0, either wakes the master's
// task (waiting in Wait_For_Dependents) or, when the master belongs to a terminable task, passes
// outward to the enclosing master. Cancel_Terminable is its inverse.
//
// Blocking: RTS_Finalize_And_Pop and Finalize_Master block (no time limit) until the dependents
// have gone. Every other operation here only takes Master_Lock briefly.
//
// Locking: a task's monitor lock may be held when Master_Lock is taken, never the other way
// round; see master_pkg.cc.
//
// Memory ordering: everything here is ordered by Master_Lock.
#ifndef RENDEZVOUS_INTERNAL_MASTER_PKG_H_
#define RENDEZVOUS_INTERNAL_MASTER_PKG_H_

#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Master_Pkg {

using Tasking_Types_Pkg::Finalization_Rec;
using Tasking_Types_Pkg::Master_Record;
using Tasking_Types_Pkg::TCB_Type;

// The one lock of master bookkeeping: every master's dependents and Nonterminable_Count, and
// every Status change to or from Task_Wait, Acceptor_Terminable and Terminated.
// Rank Master of the lock order (master_pkg.cc).
Lock_Pkg::Ranked_Mutex& Master_Lock();

// Enters master M for the current task (M becomes its Innermost_Submaster). Does nothing when M
// already is the current task's innermost master. The programs pass Task_Body_Master = false.
void RTS_Init_Master(Master_Record* M, bool Task_Body_Master);

// Completes the current task's innermost master, then each enclosing one, up to and including
// M, and leaves them. Does nothing when M is not open. Blocks until their dependents are gone.
// Raises PROGRAM_ERROR when a finalisation action of one of them raised an error (the masters
// are left all the same).
void RTS_Finalize_And_Pop(Master_Record* M);

// Completes one master: the owner becomes uncallable first if it is a task body master, waits
// for the dependents, runs the finalisation actions. Raises PROGRAM_ERROR as above.
void Finalize_Master(Master_Record* M);

// Waits until every dependent of M has terminated; releases the unactivated ones and stops the
// terminable ones. Called by M's owner.
void Wait_For_Dependents(Master_Record* M);

// Registers a finalisation action of M's scope, run (last registered first) when M completes.
void Register_Finalization(Master_Record* M, Finalization_Rec* F);

// Stops the dependents of M that wait, or will wait, at an accept that nobody is going to call:
// each dependent becomes uncallable at once (calls queued on it, and later calls, raise
// TASKING_ERROR in their callers), and leaves its current or next accept wait without running
// another statement of its body (it completes as Aborted). A dependent that never reaches an
// accept again runs to its end. Called by M's owner, typically just before leaving the scope;
// PROGRAM_ERROR on another task.
void Stop_Dependents_At_Accept(Master_Record* M);

// ---- Bookkeeping used by the other units (all: Requires Master_Lock held) ----

// Adds T to M's dependents; Nonterminable_Count + 1.
void Add_Dependent(Master_Record* M, TCB_Type* T) TS_REQUIRES(Master_Lock());

// The decrement rule, from M outward. Returns the owner that waits for the count it brought to
// 0, or null: the caller wakes it (Waiter.Unpark) once it holds no lock, so that the woken task
// does not run into the lock still held. Late is safe: the owner re-reads its count under
// Master_Lock, and a permit it no longer needs only makes a later wait look again.
[[nodiscard]] TCB_Type* Set_Terminable_Already_Locked(Master_Record* M) TS_REQUIRES(Master_Lock());

// The inverse of the decrement rule, from M outward.
void Cancel_Terminable_Already_Locked(Master_Record* M) TS_REQUIRES(Master_Lock());

// T leaves its master: the decrement rule unless T counts as terminable; T unlisted; Status :=
// Terminated. Returns the owner to wake, as Set_Terminable_Already_Locked.
[[nodiscard]] TCB_Type* Remove_Terminated_Dependent(TCB_Type* T) TS_REQUIRES(Master_Lock());

// The default master: entered for the environment task by Init_Environment_TCB; tasks created
// with no master depend on it.
Master_Record* Default_Master();

}  // namespace rendezvous::Master_Pkg

#endif  // RENDEZVOUS_INTERNAL_MASTER_PKG_H_
