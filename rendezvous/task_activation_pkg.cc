// Activation: starting the tasks of a list and collecting their reports.
//
// Locking: the activation lock is a leaf (see master_pkg.cc); Master_Lock is taken apart from
// it, to mark each task Runnable and add it to its master when creation did not.
#include "rendezvous/task_activation_pkg.h"

#include "rendezvous/master_pkg.h"
#include "rendezvous/task_control.h"

namespace Task_Activation_Pkg {

using Tasking_Types_Pkg::kStart_Run;
using Tasking_Types_Pkg::Task_Status;

std::mutex& Activation_Lock() {
  static std::mutex lock;
  return lock;
}

void RTS_Initialize_Activation_List(Activation_List* List) {
  List->Head = List->Tail = nullptr;
  List->Pending_Count.store(0, std::memory_order_relaxed);  // relaxed: the list is the creator's
  List->Some_Activation_Failed = false;
  List->Activator = nullptr;
}

namespace {

// Step 2: every body must exist before any task starts.
void Check_Bodies_Elaborated(const Activation_List* L) {
  for (const TCB_Type* T = L->Head; T != nullptr; T = T->Next_In_Activation) {
    if (T->Elab_Bit != nullptr && !*T->Elab_Bit) {
      throw errors::Program_Error({}, errors::Reason_Enum::Access_Before_Elaboration);
    }
  }
}

// Step 3 for one task. T may run, end and be reused as soon as its start word is set: the
// caller reads T's list link before calling this.
void Start(TCB_Type* T) {
  {
    std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
    T->Status = Task_Status::Runnable;
    if (!T->Counted_In_Master) Master_Pkg::Add_Dependent(T->Master, T);
  }
  // release: the task reads its block, its object and its context after seeing the word.
  T->Start_Word.store(kStart_Run, std::memory_order_release);
  T->Waiter.Unpark();
}

}  // namespace

void RTS_Activate_Tasks(Activation_List* Act_List) {
  TCB_Type* self = Task_Control::Current();
  if (Act_List->Head == nullptr) return;  // step 1
  Check_Bodies_Elaborated(Act_List);      // step 2
  {
    std::lock_guard<std::mutex> lock(Activation_Lock());
    int n = 0;
    for (TCB_Type* T = Act_List->Head; T != nullptr; T = T->Next_In_Activation) {
      T->Activator = self;
      T->Activation = Act_List;
      ++n;
    }
    Act_List->Activator = self;
    Act_List->Pending_Count.store(n, std::memory_order_relaxed);  // relaxed: under the lock
  }
  for (TCB_Type* T = Act_List->Head; T != nullptr;) {  // step 3
    TCB_Type* next = T->Next_In_Activation;
    Start(T);
    T = next;
  }
  // Step 4. Loops because a permit may be stale; ends when the count itself is 0.
  while (Act_List->Pending_Count.load(std::memory_order_acquire) > 0) self->Waiter.Park();
  // The last report's release store ordered Some_Activation_Failed before the count.
  const bool failed = Act_List->Some_Activation_Failed;
  Act_List->Head = Act_List->Tail = nullptr;
  if (failed) throw errors::Tasking_Error("a task failed before its activation was complete");
}

void RTS_Activation_Succeeded() {
  Report_Activation(Task_Control::Current(), false);
}

void Report_Activation(TCB_Type* T, bool failed) {
  std::lock_guard<std::mutex> lock(Activation_Lock());
  Activation_List* L = T->Activation;
  if (L == nullptr) return;
  T->Activation = nullptr;
  T->Activator = nullptr;
  if (failed) L->Some_Activation_Failed = true;
  // Read before the store below: once the count is 0 the activator may return and the list
  // (in its frame) die. The activator's block itself stays (blocks are never freed).
  TCB_Type* const activator = L->Activator;
  const int pending = L->Pending_Count.load(std::memory_order_relaxed) - 1;  // under the lock
  // release: publishes Some_Activation_Failed and what T did before reporting.
  L->Pending_Count.store(pending, std::memory_order_release);
  if (pending == 0) activator->Waiter.Unpark();
}

}  // namespace Task_Activation_Pkg
