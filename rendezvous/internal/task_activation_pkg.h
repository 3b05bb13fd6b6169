// Task_Activation_Pkg: activation lists and activation reports.
//
// Tasks declared together are created into one Activation_List (in the declaring scope's
// storage) and started together by RTS_Activate_Tasks, which returns only when every one of them
// has reported: by RTS_Activation_Succeeded, called by the task body after its local
// declarations, or by a failure report made when a task completes before reporting.
//
// Blocking: RTS_Activate_Tasks waits (no time limit) for the reports; the others do not block.
//
// Starting: the activator starts a few tasks of the list, and each task started starts its
// share of the others before its body (a tree over the list), so the activator's thread makes
// only a few of the wakes.
//
// Locking: the pending count is an atomic counted down by each report; the one activation lock
// for the program guards Some_Activation_Failed (set by a failure report). It is never held
// together with another lock of the layer. A task's Activator, Activation and Start_Share are
// written by the activator before the task starts and afterwards by the task's own thread only.
//
// Memory ordering: each report's decrement of the count is a release and the activator reads
// the count with acquire, so what a task did before reporting (and the failure flag) is visible
// to its activator after. Each start is a release of the task's start word and the task's first
// look at it an acquire; a task started by another task is started after that one's own start,
// so what the activator wrote before its first starts is visible to every task of the list.
#ifndef RENDEZVOUS_INTERNAL_TASK_ACTIVATION_PKG_H_
#define RENDEZVOUS_INTERNAL_TASK_ACTIVATION_PKG_H_

#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Task_Activation_Pkg {

using Tasking_Types_Pkg::Activation_List;
using Tasking_Types_Pkg::TCB_Type;

// The activation lock (a leaf lock).
Lock_Pkg::Ranked_Mutex& Activation_Lock();

// Makes the list empty.
void RTS_Initialize_Activation_List(Activation_List* List);

// Starts every task of the list and returns once each has reported. An empty list returns at
// once. PROGRAM_ERROR, before any task is started, when a task's body-elaborated flag is false
// (the tasks stay unactivated dependents, released when their master completes). TASKING_ERROR,
// after every report, when some task completed before reporting its activation.
void RTS_Activate_Tasks(Activation_List* Act_List);

// Reports the current task's activation as complete. Called by a task body after its local
// declarations and before its first statement; a second call does nothing.
void RTS_Activation_Succeeded();

// The report of task T, made on T's thread; `failed`: T completed before reporting. Does
// nothing when T has reported already.
void Report_Activation(TCB_Type* T, bool failed);

// Starts the tasks of the current task's activation list that are its share of the start
// tree. Called by the task envelope once, on the task's own thread, right after the task is
// started and before its body; does not block.
void Start_Own_Share(TCB_Type* self) noexcept;

}  // namespace rendezvous::Task_Activation_Pkg

#endif  // RENDEZVOUS_INTERNAL_TASK_ACTIVATION_PKG_H_
