// Task_Control: the layer's internal operations on control blocks, shared by its units.
//
// Not for programs: they use tasking_interface.h or tasking.h. Lock rules are those written at
// the top of master_pkg.cc.
#ifndef RENDEZVOUS_TASK_CONTROL_H_
#define RENDEZVOUS_TASK_CONTROL_H_

#include <cstdint>

#include "errors/errors.h"
#include "rendezvous/tasking_types_pkg.h"

namespace Task_Control {

using namespace Tasking_Types_Pkg;

// The task running on this thread, or null.
TCB_Type* Self() noexcept;
void Set_Self(TCB_Type* T) noexcept;
// The task running on this thread; PROGRAM_ERROR on a thread that is not a task.
TCB_Type* Current();

// ---- Control blocks and threads (task_control.cc) ----

struct Stack_Slot;  // a stack of the default size in a shared mapping (task_control.cc)

// Every control block is allocated as a Task_Block: the block, and what only thread management
// uses.
struct Task_Block : TCB_Type {
  // The thread's stack when it came from a shared mapping; kept until the thread is joined,
  // so a thread's exit frees no memory. Creator, then joiner (the pool lock orders them).
  Stack_Slot* Stack = nullptr;
};

inline Task_Block* Block_Of(TCB_Type* T) noexcept {
  return static_cast<Task_Block*>(T);
}

// Lets T's thread run its body. T may run, end and be reused as soon as this stores its start
// word, so read what you need of T before.
void Start_Thread(TCB_Type* T) noexcept;

// A fresh control block with `num_entries` empty queues, Callable, Unactivated, no thread.
// STORAGE_ERROR when no memory can be had. May join the former thread of a reused block.
TCB_Type* Allocate_TCB(int num_entries);
// Creates T's thread, which waits at T's start word. STORAGE_ERROR when it cannot be had.
void Create_Thread(TCB_Type* T);
// Makes T's task object see it gone: Generation + 1 under T's monitor lock.
void Release_TCB(TCB_Type* T) noexcept;
// Gives the block back to the pool; the next Allocate_TCB of it joins its thread first.
void Recycle_TCB(TCB_Type* T) noexcept;
// Releases an unactivated task removed from its master: uncallable, released, and its thread
// told to end without running the body.
void Abandon_Unactivated(TCB_Type* T) noexcept;
// Makes T uncallable and sends it a stop request, unless T's block has since been released
// (its Generation is no longer `generation`).
void Request_Stop(TCB_Type* T, std::uint64_t generation) noexcept;

// Joins the threads of released blocks. `all_tasks_gone`: every task has terminated, so first
// wait until each of their threads has given its block back.
void Reap_Threads(bool all_tasks_gone) noexcept;

// ---- Rendezvous (rendezvous.cc) ----

// The first alternative of R, in statement order, that accepts `entry`; -1 when none.
int Alternative_For_Entry(const Select_Record* R, int entry) noexcept;
// The acceptance rule for `call` on alternative `alt` of the acceptor's Current_Select_Info.
// Requires the acceptor's monitor lock held. The acceptor still has to be woken by the caller.
void Accept_Call_Locked(TCB_Type* acceptor, ECD_Rec* call, int alt);
// Waits until a call has been accepted for the current accept and makes it the top of the
// stack of calls in rendezvous. Throws Abort_Signal when the task is stopped first.
ECD_Rec* Wait_For_Acceptance(TCB_Type* self);
// Takes the first call of `entry`'s queue of T, or null. Requires T's monitor lock held.
ECD_Rec* Dequeue_Locked(TCB_Type* T, int entry) noexcept;
// Completes a call (with `error` when not null) and wakes its caller; the record must not be
// touched after this.
void Complete_Call(ECD_Rec* call, const errors::Error* error) noexcept;
// Completion steps 3 and 4: uncallable; queued calls, then calls in rendezvous, completed with
// TASKING_ERROR.
void Set_Uncallable_And_Purge(TCB_Type* T) noexcept;

// ---- Testing ----

// Makes the next `n`-th thread creation fail as if the system had no thread to give (n = 1:
// the next one); 0 turns it off.
void Testing_Fail_Thread_Creation(int n) noexcept;
// Makes the `n`-th next control block allocation fail as if no memory could be had.
void Testing_Fail_Block_Allocation(int n) noexcept;
// Task threads created and not yet joined.
int Testing_Unjoined_Threads() noexcept;
// Whether T's block waits in the pool (its thread has ended its task).
bool Testing_Is_In_Pool(const TCB_Type* T) noexcept;
// Joins every thread whose block waits in the pool; returns how many were joined.
int Testing_Join_Released_Threads() noexcept;
// Stack slabs mapped now (the spare one included).
int Testing_Stack_Slabs() noexcept;
// false: guards of slots not yet used are made with mprotect, as on a kernel without guard
// regions; true: guard regions are tried again.
void Testing_Use_Guard_Regions(bool use) noexcept;
// Whether guards are made as guard regions (false once the kernel has refused one).
bool Testing_Guard_Regions_Used() noexcept;

}  // namespace Task_Control

#endif  // RENDEZVOUS_TASK_CONTROL_H_
