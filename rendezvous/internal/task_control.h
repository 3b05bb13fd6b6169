// Task_Control: the operations on one control block that every unit of the layer needs: the
// task of the current thread, starting a task's thread, releasing a block, and sending a stop
// request. The lowest unit above the types: it uses none of the other units.
//
// Threads: Self, Set_Self and Current act for the calling thread; the others may be called from
// any thread on any block (a stale one included, where said). None blocks but for a block's
// monitor lock, held briefly.
// Memory ordering: a start is a release of the start word and the started thread's look at it
// an acquire; Release_TCB and Request_Stop act under the block's monitor lock, under which
// every reader of Generation and Stop_Requested looks.
#ifndef RENDEZVOUS_INTERNAL_TASK_CONTROL_H_
#define RENDEZVOUS_INTERNAL_TASK_CONTROL_H_

#include <cstdint>

#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Task_Control {

using Tasking_Types_Pkg::kStart_Wait;
using Tasking_Types_Pkg::TCB_Type;

// The task running on this thread, or null.
TCB_Type* Self() noexcept;
void Set_Self(TCB_Type* T) noexcept;
// The task running on this thread; PROGRAM_ERROR "tasking operation on a thread that is no
// task" on a thread that is not a task.
TCB_Type* Current();

// Lets T's thread run its body. T may run, end and be reused as soon as this stores its start
// word, so read what you need of T before.
void Start_Thread(TCB_Type* T) noexcept;
// The new thread's wait to be started (or abandoned): returns the start word's value once it
// is no longer kStart_Wait. Call on T's own thread.
std::uint32_t Wait_To_Start(TCB_Type* self) noexcept;

// Makes T's task object see it gone: Generation + 1 under T's monitor lock.
void Release_TCB(TCB_Type* T) noexcept;
// Releases an unactivated task removed from its master: uncallable, released, and its thread
// told to end without running the body.
void Abandon_Unactivated(TCB_Type* T) noexcept;
// Makes T uncallable and sends it a stop request, unless T's block has since been released
// (its Generation is no longer `generation`).
void Request_Stop(TCB_Type* T, std::uint64_t generation) noexcept;

}  // namespace rendezvous::Task_Control

#endif  // RENDEZVOUS_INTERNAL_TASK_CONTROL_H_
