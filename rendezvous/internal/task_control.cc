// The current task, the start word, release and stop requests.
//
// Locking: a block's monitor lock alone (see master_pkg.cc for the order of the layer's locks).
#include "rendezvous/internal/task_control.h"

#include <mutex>

namespace rendezvous::Task_Control {

using Tasking_Types_Pkg::kStart_Abandon;
using Tasking_Types_Pkg::kStart_Run;
using Tasking_Types_Pkg::Monitor_Lock;

namespace {

thread_local TCB_Type* t_self = nullptr;

// A new thread's wait to be started is long (until its list is activated) and certain to
// sleep, so it does not spin, and it is not counted among the sleepers of the spin policy
// (a task is counted as running only once its thread has been started). It sleeps on the start
// word itself, through the block's Start_Parker; a wake that finds nobody asleep costs one system
// call (or one lock of the condition-variable parker), and a stale one (the block reused
// meanwhile) makes the new thread look at its word again.
void Wait_At_Start_Word(TCB_Type* self) noexcept {
  self->Start_Parker.Park(self->Start_Word, kStart_Wait);
}

// After the store of the start word.
void Wake_At_Start_Word(TCB_Type* T) noexcept {
  T->Start_Parker.Wake_One(T->Start_Word);
}

}  // namespace

TCB_Type* Self() noexcept {
  return t_self;
}

void Set_Self(TCB_Type* T) noexcept {
  t_self = T;
}

TCB_Type* Current() {
  if (t_self == nullptr)
    throw errors::Program_Error(
        "tasking operation on a thread that is no task: declare a "
        "rendezvous::Tasking::Environment_Task "
        "at the top of main(), or make this thread a task");
  return t_self;
}

void Start_Thread(TCB_Type* T) noexcept {
  // release: the task reads its block, its object and its context after seeing the word.
  T->Start_Word.store(kStart_Run, std::memory_order_release);
  Wake_At_Start_Word(T);
}

std::uint32_t Wait_To_Start(TCB_Type* self) noexcept {
  std::uint32_t start;
  while ((start = self->Start_Word.load(std::memory_order_acquire)) == kStart_Wait) {
    Wait_At_Start_Word(self);
  }
  return start;
}

void Release_TCB(TCB_Type* T) noexcept {
  Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
  // relaxed: readers compare it under this same lock.
  T->Generation.store(T->Generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Abandon_Unactivated(TCB_Type* T) noexcept {
  {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    T->Monitor.Callable = false;
    T->Generation.store(T->Generation.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);  // relaxed: compared under this lock
  }
  // release: the thread reads the block's state only after seeing the word change.
  T->Start_Word.store(kStart_Abandon, std::memory_order_release);
  Wake_At_Start_Word(T);
}

void Request_Stop(TCB_Type* T, std::uint64_t generation) noexcept {
  {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    if (T->Generation.load(std::memory_order_relaxed) != generation) return;
    T->Monitor.Callable = false;
    T->Stop_Requested.store(true, std::memory_order_release);
  }
  // The block may be reused by now; an extra permit only makes a wait re-check its state.
  T->Waiter.Unpark();
}

}  // namespace rendezvous::Task_Control
