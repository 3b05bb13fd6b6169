// Task_Stacks: the stacks of tasks with the default stack size, cut from shared mappings
// (stack slabs), each with a guard range below it.
//
// What it offers: Take_Stack() hands out a stack of kDefault_Storage_Size bytes for the task
// (plus what the thread library keeps at the top of a stack it is given) with its guard in
// place; Give_Stack() takes it back once the thread that ran on it has been joined. A slot
// belongs to one thread from its creation until its join, so a thread's exit unmaps and
// advises nothing. Other stack sizes are left to the thread library.
//
// Threads: any thread; nothing blocks but for the stack lock, a leaf held for a few list
// operations (no mapping is made or removed under it).
// Memory ordering: the free lists are guarded by the stack lock; a slot handed out belongs to
// its taker, and the thread it is given to is created after the taker's writes.
#ifndef RENDEZVOUS_INTERNAL_TASK_STACKS_H_
#define RENDEZVOUS_INTERNAL_TASK_STACKS_H_

#include <cstddef>

namespace rendezvous::Task_Stacks {

// The stack of a task whose `Storage_Size` is 0.
//
// Why 256 KiB, for any program: a task body that neither recurses deeply nor keeps large arrays
// in its frames (the layer's own frames, an accept body, the unwinding of an error and the
// formatting of a message together take a few KiB; a sanitizer build takes a few times that)
// fits many times over, so the default is safe for ordinary code and a body that needs more
// says so through its task type's Storage_Size. A larger default would cost little resident
// memory (only the pages a task touches are ever made resident, and a joined thread's pages
// are kept for the next task), but every stack is committed address space: at the thread limit
// of a machine (tens of thousands of threads) 256 KiB stacks commit a few GiB, which strict
// overcommit accounting still grants, where stacks of a few MiB would ask for hundreds of GiB
// and make task creation fail with STORAGE_ERROR long before the threads run out. A smaller
// default would save nothing worth having (the touched pages stay the same) and would turn a
// moderately deep body into a crash on its guard.
inline constexpr std::size_t kDefault_Storage_Size = 256 * 1024;

struct Stack_Slot;  // one stack of a slab, its guard below it

// A stack slot for a new thread, its guard in place; null when no memory can be had.
Stack_Slot* Take_Stack() noexcept;

// Takes a slot back; its thread has been joined (nothing runs on it any more).
void Give_Stack(Stack_Slot* slot) noexcept;

// The lowest address of the slot's stack (just above its guard); the stack is Stack_Bytes()
// long.
void* Stack_Base(const Stack_Slot* slot) noexcept;

// The bytes of a slot's stack: kDefault_Storage_Size above what the thread library keeps at the
// top of a stack it is given (the static thread-local storage and the thread's descriptor), in
// whole pages.
std::size_t Stack_Bytes() noexcept;

}  // namespace rendezvous::Task_Stacks

#endif  // RENDEZVOUS_INTERNAL_TASK_STACKS_H_
