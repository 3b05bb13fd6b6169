// Activation: starting the tasks of a list and collecting their reports.
//
// Starting: the activator marks the whole list Runnable (and counted in its master) under one
// hold of Master_Lock, then starts the threads as a tree, so that the wakes (one system call
// each, and often the wake-up of an idle CPU) are spread over the threads being started
// instead of all falling to the activator. In list order, the activator starts the first
// kStart_Fan_Out tasks, and the task at position i starts those at kStart_Fan_Out * (i + 1) ..
// kStart_Fan_Out * (i + 1) + kStart_Fan_Out - 1 (its Start_Share, filled by the activator
// before any start), first thing after its own start and before anything of its body, so a
// task that fails before its report has started its share all the same. Every task of the
// list is thus started exactly once, by the activator or by the one task whose share it is;
// the order of the starts means nothing. Reports count down an atomic; the last one wakes the
// activator.
//
// Locking: the activation lock is a leaf (see master_pkg.cc), taken only by a failure
// report; Master_Lock is taken apart from it. Starting takes no lock.
#include "rendezvous/internal/task_activation_pkg.h"

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/tcb_pool.h"

namespace rendezvous::Task_Activation_Pkg {

using Tasking_Types_Pkg::Task_Status;

Lock_Pkg::Ranked_Mutex& Activation_Lock() {
  static Lock_Pkg::Ranked_Mutex lock{Lock_Pkg::Lock_Rank::Leaf};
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

constexpr int kFan = TCB_Type::kStart_Fan_Out;

// Binds every task of L to the activation and builds the start tree (no task of L runs yet, so
// their fields are the activator's); `roots` receives the activator's own share. Returns the
// number of tasks. A task's share is filled after the task itself was visited (and its share
// cleared), since the tasks of a share come later in the list than the task that starts them.
int Bind(Activation_List* L, TCB_Type* self, TCB_Type* (&roots)[kFan]) {
  int n = 0;
  TCB_Type* sharer = nullptr;  // whose share is being filled; null: the activator's
  TCB_Type** share = roots;
  int filled = 0;
  for (TCB_Type* T = L->Head; T != nullptr; T = T->Next_In_Activation, ++n) {
    T->Activator = self;
    T->Activation = L;
    for (TCB_Type*& s : T->Start_Share) s = nullptr;
    if (filled == kFan) {
      sharer = sharer == nullptr ? L->Head : sharer->Next_In_Activation;
      share = sharer->Start_Share;
      filled = 0;
    }
    share[filled++] = T;
  }
  return n;
}

// Starts the tasks of one share, up to its first null. The share is the starter's own (its
// block's, or the activator's frame), so it stays valid while each started task runs on.
void Start_Share(TCB_Type* const (&share)[kFan]) noexcept {
  for (TCB_Type* T : share) {
    if (T == nullptr) return;
    Task_Control::Start_Thread(T);
  }
}

// Step 3's bookkeeping for the whole list under one hold of Master_Lock: every task Runnable
// and counted in its master before any of them starts. A task counts as running for the spin
// policy only once its thread has started (Task_Census::Task_Started in the envelope), not from
// here: tasks of a list not yet started do not compete for a CPU, and counting them would make
// the tasks already running believe the CPUs full and never spin.
void Mark_Runnable(const Activation_List* L) {
  Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
  for (TCB_Type* T = L->Head; T != nullptr; T = T->Next_In_Activation) {
    T->Status = Task_Status::Runnable;
    if (!T->Counted_In_Master) Master_Pkg::Add_Dependent(T->Master, T);
  }
}

}  // namespace

void RTS_Activate_Tasks(Activation_List* Act_List) {
  TCB_Type* self = Task_Control::Current();
  Task_Spares::Close(TCB_Pool::Block_Of(self)->Spares);  // the list is complete: no more spares
  if (Act_List->Head == nullptr) return;                 // step 1
  Check_Bodies_Elaborated(Act_List);                     // step 2
  TCB_Type* roots[kFan] = {};
  const int n = Bind(Act_List, self, roots);
  Act_List->Activator = self;
  // relaxed: each task's start (a release) publishes it, and each start made by a task comes
  // after its own start.
  Act_List->Pending_Count.store(n, std::memory_order_relaxed);
  Mark_Runnable(Act_List);
  Start_Share(roots);  // step 3: the rest of the list is started by the tasks themselves
  // Step 4. Loops because a permit may be stale; ends when the count itself is 0.
  self->Activating.store(true, std::memory_order_relaxed);  // relaxed: for the task report only
  while (Act_List->Pending_Count.load(std::memory_order_acquire) > 0) self->Waiter.Park();
  self->Activating.store(false, std::memory_order_relaxed);
  // Every report's decrement is a release on the count, so the flag set before any of them is
  // seen here.
  const bool failed = Act_List->Some_Activation_Failed;
  Act_List->Head = Act_List->Tail = nullptr;
  if (failed) throw errors::Tasking_Error("a task failed before its activation was complete");
}

void Start_Own_Share(TCB_Type* self) noexcept {
  Start_Share(self->Start_Share);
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
    Lock_Pkg::Lock_Guard lock(Activation_Lock());
    L->Some_Activation_Failed = true;
  }
  // Read before the decrement: once the count is 0 the activator may return and the list (in
  // its frame) die. The activator's block itself stays (blocks are never freed).
  TCB_Type* const activator = L->Activator;
  // acq_rel: the release publishes the flag and what T did before reporting; the decrements
  // form one release sequence that the activator's acquire load of 0 reads from.
  if (L->Pending_Count.fetch_sub(1, std::memory_order_acq_rel) == 1) activator->Waiter.Unpark();
}

}  // namespace rendezvous::Task_Activation_Pkg
