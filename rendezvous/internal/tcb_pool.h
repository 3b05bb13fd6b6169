// TCB_Pool: the control blocks and the threads that ran on them.
//
// What it offers: Allocate_TCB() gives a control block for a new task, from the pool of
// released blocks or new; Recycle_TCB() puts a released block back. Blocks are never freed: a
// released block goes to the pool with its thread still to be joined, and the next allocation of
// that block joins the thread first, so a block is reused only after its former thread has
// ended. Task objects keep (block, Generation) and see the task gone once Generation moved on.
// The pool also counts the task threads (created, ending, back in the pool) so that the end of
// the program can join them (Reap_Threads).
//
// Threads: any thread. Allocate_TCB may join a thread that has already given its block back
// (its last steps are bounded); Reap_Threads waits as its comment says. The pool lock is a
// leaf, and no thread is joined under it.
// Memory ordering: a block put back is published by the push's release and taken with acquire,
// so its taker sees it as its last holder left it.
#ifndef RENDEZVOUS_INTERNAL_TCB_POOL_H_
#define RENDEZVOUS_INTERNAL_TCB_POOL_H_

#include "rendezvous/internal/task_spares.h"
#include "rendezvous/internal/task_stacks.h"
#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::TCB_Pool {

using Tasking_Types_Pkg::TCB_Type;

// Every control block is allocated as a Task_Block: the block, and what only thread management
// uses.
struct Task_Block : TCB_Type {
  // The thread's stack when it came from a stack slab; kept until the thread is joined, so a
  // thread's exit frees no memory. Creator, then joiner (the pool lock orders them).
  Task_Stacks::Stack_Slot* Stack = nullptr;
  // The spares of the lists this block's task creates (Task_Spares). Never reset: a link of an
  // earlier owner's batch tells it by its Id.
  Task_Spares::Batch Spares;
  // The batch the thread on this block was made in, if any: written before the thread is made,
  // read by that thread.
  Task_Spares::Link Link;
};

inline Task_Block* Block_Of(TCB_Type* T) noexcept {
  return static_cast<Task_Block*>(T);
}

// A fresh control block with `num_entries` empty queues, Callable, no thread. STORAGE_ERROR
// when no memory can be had. May join the former thread of a reused block.
TCB_Type* Allocate_TCB(int num_entries);
// A block for a spare thread (Task_Spares): as Allocate_TCB(0), but never a test's planted
// fault, which counts the creations a program makes.
TCB_Type* Allocate_Spare_TCB();
// Makes spare T, taken by a creator, the block of a task with `num_entries` entries: fails as
// Allocate_TCB would (STORAGE_ERROR), leaving T a spare to release.
void Reuse_Spare(TCB_Type* T, int num_entries);

// The newest control block ever made; each block's Next_Block leads to the next older one, and
// the list ends with null. Blocks are never freed, so the list only grows (at its head).
TCB_Type* First_Block() noexcept;

// Gives the block back to the pool; the next Allocate_TCB of it joins its thread first.
void Recycle_TCB(TCB_Type* T) noexcept;

// A thread has been created on T (after pthread_create succeeded).
void Thread_Created(TCB_Type* T) noexcept;
// T's task begins its completion: called on its thread before the completion makes the task
// uncallable or leaves its master, so whoever has seen either sees this too.
void Thread_Ending() noexcept;
// The thread's last steps: gives its block back and counts the thread out (`ended_a_task`:
// it had called Thread_Ending). Nothing of the block may be touched afterwards.
void Give_Back_From_Thread(TCB_Type* self, bool ended_a_task) noexcept;

// Joins the threads of released blocks. `all_tasks_gone`: every task has terminated, so first
// wait until each of their threads has given its block back.
void Reap_Threads(bool all_tasks_gone) noexcept;

// The test hooks of the pool are in testing_seam.h.

}  // namespace rendezvous::TCB_Pool

#endif  // RENDEZVOUS_INTERNAL_TCB_POOL_H_
