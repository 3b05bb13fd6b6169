// Activation: starting the tasks of a list and collecting their reports.
//
// Starting: the activator marks the whole list Runnable under one hold of Master_Lock, then
// starts the threads in list order. Reports count down an atomic; the last one wakes the
// activator.
//
// Locking: the activation lock is a leaf (see master_pkg.cc), taken only by a failure
// report; Master_Lock is taken apart from it.
#include "rendezvous/task_activation_pkg.h"

#include "rendezvous/master_pkg.h"
#include "rendezvous/task_control.h"

namespace Task_Activation_Pkg {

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

// Binds every task of L to the activation (no task of L runs yet, so their fields are the
// activator's); returns the number of tasks.
int Bind(Activation_List* L, TCB_Type* self) {
  int n = 0;
  for (TCB_Type* T = L->Head; T != nullptr; T = T->Next_In_Activation, ++n) {
    T->Activator = self;
    T->Activation = L;
  }
  return n;
}

// Step 3's bookkeeping for the whole list under one hold of Master_Lock: every task Runnable
// and counted in its master before any of them starts.
void Mark_Runnable(const Activation_List* L) {
  std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
  for (TCB_Type* T = L->Head; T != nullptr; T = T->Next_In_Activation) {
    T->Status = Task_Status::Runnable;
    if (!T->Counted_In_Master) Master_Pkg::Add_Dependent(T->Master, T);
  }
}

}  // namespace

void RTS_Activate_Tasks(Activation_List* Act_List) {
  TCB_Type* self = Task_Control::Current();
  if (Act_List->Head == nullptr) return;  // step 1
  Check_Bodies_Elaborated(Act_List);      // step 2
  const int n = Bind(Act_List, self);
  Act_List->Activator = self;
  // relaxed: each task's start (a release) publishes it.
  Act_List->Pending_Count.store(n, std::memory_order_relaxed);
  Mark_Runnable(Act_List);
  for (TCB_Type* T = Act_List->Head; T != nullptr;) {  // step 3
    TCB_Type* next = T->Next_In_Activation;            // T may run, end and be reused once started
    Task_Control::Start_Thread(T);
    T = next;
  }
  // Step 4. Loops because a permit may be stale; ends when the count itself is 0.
  while (Act_List->Pending_Count.load(std::memory_order_acquire) > 0) self->Waiter.Park();
  // Every report's decrement is a release on the count, so the flag set before any of them is
  // seen here.
  const bool failed = Act_List->Some_Activation_Failed;
  Act_List->Head = Act_List->Tail = nullptr;
  if (failed) throw errors::Tasking_Error("a task failed before its activation was complete");
}

void RTS_Activation_Succeeded() {
  Report_Activation(Task_Control::Current(), false);
}

// The count is an atomic: thousands of tasks of one list report at about the same time, and a
// lock would make them queue for it. The activation lock guards only the failure flag.
void Report_Activation(TCB_Type* T, bool failed) {
  // T's own fields: written by the activator before T started, since then by T's thread only.
  Activation_List* L = T->Activation;
  if (L == nullptr) return;
  T->Activation = nullptr;
  T->Activator = nullptr;
  if (failed) {
    std::lock_guard<std::mutex> lock(Activation_Lock());
    L->Some_Activation_Failed = true;
  }
  // Read before the decrement: once the count is 0 the activator may return and the list (in
  // its frame) die. The activator's block itself stays (blocks are never freed).
  TCB_Type* const activator = L->Activator;
  // acq_rel: the release publishes the flag and what T did before reporting; the decrements
  // form one release sequence that the activator's acquire load of 0 reads from.
  if (L->Pending_Count.fetch_sub(1, std::memory_order_acq_rel) == 1) activator->Waiter.Unpark();
}

}  // namespace Task_Activation_Pkg
