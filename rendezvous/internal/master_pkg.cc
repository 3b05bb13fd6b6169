// Masters: entering, counting, completing; stopping dependents.
//
// Locking: a task's monitor lock before Master_Lock; never two monitor locks at once; the
//   activation lock, the pool lock and the stack lock are leaves (nothing is taken under them);
//   no lock is held across a wait. Master completion therefore never takes a dependent's
//   monitor lock while it holds Master_Lock: it marks the dependents under Master_Lock, releases
//   it, and then sends each its stop request under that dependent's monitor lock alone. A
//   dependent that has gone in between is recognised by its Generation. No wake is made while a
//   lock is held: the decrement rule names the owner to wake and its caller wakes it unlocked.
//   The ranks of the order (rendezvous::Lock_Pkg::Lock_Rank: Monitor, Master, Leaf) are checked in
//   debug builds, the capabilities by clang's thread-safety analysis.
//
// The counting (INV1 of Master_Record) is kept by four operations only, all under Master_Lock:
// Add_Dependent (+1), the decrement rule (-1 outward), Cancel_Terminable (+1 outward), and the
// owner's own share in Wait_For_Dependents.
#include "rendezvous/internal/master_pkg.h"

#include <cassert>

#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/tcb_pool.h"

namespace rendezvous::Master_Pkg {

using Tasking_Types_Pkg::Completion_Status_Enum;
using Tasking_Types_Pkg::Task_Status;

namespace {

Master_Record g_default_master;

// Dependents stopped per pass while Master_Lock is held.
constexpr int kStop_Batch = 64;

// Requires Master_Lock held.
void Unlink_Dependent(Master_Record* M, TCB_Type* T) TS_REQUIRES(Master_Lock()) {
  if (T->Dep_Prev != nullptr) {
    T->Dep_Prev->Dep_Next = T->Dep_Next;
  } else {
    M->Dependents = T->Dep_Next;
  }
  if (T->Dep_Next != nullptr) {
    T->Dep_Next->Dep_Prev = T->Dep_Prev;
  } else {
    M->Dependents_Tail = T->Dep_Prev;
  }
  T->Dep_Next = T->Dep_Prev = nullptr;
  M->Dependent_Count -= 1;
}

// Requires Master_Lock held. Moves T to the tail of M's list (the stopped end).
void Move_To_Tail(Master_Record* M, TCB_Type* T) TS_REQUIRES(Master_Lock()) {
  if (T->Dep_Next == nullptr) return;
  Unlink_Dependent(M, T);
  TCB_Type* last = M->Dependents_Tail;
  T->Dep_Prev = last;
  if (last != nullptr) {
    last->Dep_Next = T;
  } else {
    M->Dependents = T;
  }
  M->Dependents_Tail = T;
  M->Dependent_Count += 1;
}

// Abandons the unactivated tasks of `chain`, linked through Dep_Next. Without Master_Lock: the
// tasks are unlisted and Terminated, so nobody but the caller reaches their links any more
// (outside what the analysis can see, hence no analysis here).
void Abandon_Chain(TCB_Type* chain) TS_NO_ANALYSIS {
  while (chain != nullptr) {
    TCB_Type* next = chain->Dep_Next;
    chain->Dep_Next = nullptr;
    Task_Control::Abandon_Unactivated(chain);
    chain = next;
  }
}

// Step 2 of Wait_For_Dependents: removes the unactivated dependents and releases them after
// Master_Lock is given up (each needs its own monitor lock). Requires Master_Lock held; returns
// with it held.
void Release_Unactivated(Master_Record* M) TS_REQUIRES(Master_Lock()) {
  TCB_Type* chain = nullptr;
  for (TCB_Type* T = M->Dependents; T != nullptr;) {
    TCB_Type* next = T->Dep_Next;
    if (T->Status == Task_Status::Unactivated) {
      Unlink_Dependent(M, T);
      M->Nonterminable_Count -= 1;  // its share goes with it; the owner's keeps the count > 0
      T->Status = Task_Status::Terminated;
      T->Dep_Next = chain;  // the task is nobody's now: the link is free to use
      chain = T;
    }
    T = next;
  }
  if (chain == nullptr) return;
  Master_Lock().unlock();
  Abandon_Chain(chain);
  Master_Lock().lock();
}

// Waits, as Task_Wait, until M's count is 0 (and, with `until_empty`, no dependent is listed).
// Requires Master_Lock held; returns with it held. Loops because a permit may be stale; ends only
// when the count and the list themselves say so. The last dependent to leave brings the count
// to 0 and wakes the owner (the decrement rule).
void Wait_Until_Count_Zero(Master_Record* M, TCB_Type* self, bool until_empty)
    TS_REQUIRES(Master_Lock()) {
  self->Status = Task_Status::Task_Wait;
  while (M->Nonterminable_Count > 0 || (until_empty && M->Dependents != nullptr)) {
    Master_Lock().unlock();
    self->Waiter.Park_Blocked();  // only a dependent's end or terminable state ends it
    Master_Lock().lock();
  }
  self->Status = Task_Status::Runnable;
}

// Sends a stop request to every listed dependent of M, in batches so that no monitor lock is
// taken under Master_Lock: the batch is taken from the head, marked and moved to the tail, so the
// unmarked ones stay in front. `at_terminate`: the master takes the terminate
// alternatives (each dependent is terminable; it counts again until it has gone). Requires
// Master_Lock held; returns with it held.
void Stop_Listed_Dependents(Master_Record* M, bool at_terminate) TS_REQUIRES(Master_Lock()) {
  for (TCB_Type* T = M->Dependents; T != nullptr; T = T->Dep_Next) T->Stop_Sent = false;
  for (;;) {
    TCB_Type* batch[kStop_Batch];
    std::uint64_t generation[kStop_Batch];
    int n = 0;
    TCB_Type* T = M->Dependents;
    while (T != nullptr && n < kStop_Batch && !T->Stop_Sent) {
      TCB_Type* next = T->Dep_Next;
      T->Stop_Sent = true;
      if (at_terminate) {
        T->Completion_Status = Completion_Status_Enum::Completed_In_Select;
        if (T->Status == Task_Status::Acceptor_Terminable) {
          Cancel_Terminable_Already_Locked(T->Innermost_Submaster);
          T->Status = Task_Status::Runnable;
        }
      }
      batch[n] = T;
      generation[n] = T->Generation.load(std::memory_order_relaxed);  // listed: not released
      ++n;
      Move_To_Tail(M, T);
      T = next;
    }
    if (n == 0) return;
    Master_Lock().unlock();
    for (int i = 0; i < n; ++i) Task_Control::Request_Stop(batch[i], generation[i]);
    Master_Lock().lock();
  }
}

// Runs M's finalisation actions, last registered first. Returns false when one raised.
bool Run_Finalizers(Master_Record* M) noexcept {
  bool ok = true;
  while (Finalization_Rec* F = M->Finalizers) {
    M->Finalizers = F->Next;
    try {
      F->Finalize(F->Object);
    } catch (...) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

Lock_Pkg::Ranked_Mutex& Master_Lock() {
  static Lock_Pkg::Ranked_Mutex lock{Lock_Pkg::Lock_Rank::Master};
  return lock;
}

Master_Record* Default_Master() {
  return &g_default_master;
}

void Add_Dependent(Master_Record* M, TCB_Type* T) {
  T->Dep_Prev = nullptr;
  T->Dep_Next = M->Dependents;
  if (M->Dependents != nullptr) {
    M->Dependents->Dep_Prev = T;
  } else {
    M->Dependents_Tail = T;
  }
  M->Dependents = T;
  M->Dependent_Count += 1;
  M->Nonterminable_Count += 1;
  T->Counted_In_Master = true;
}

TCB_Type* Set_Terminable_Already_Locked(Master_Record* M) {
  while (M != nullptr) {
    M->Nonterminable_Count -= 1;
    assert(M->Nonterminable_Count >= 0);
    if (M->Nonterminable_Count > 0) return nullptr;
    TCB_Type* owner = M->Enclosing_Task;
    if (owner->Status == Task_Status::Task_Wait) return owner;  // woken by the caller, unlocked
    M = M->Enclosing_Master;  // M as a whole now counts as terminable
  }
  return nullptr;
}

void Cancel_Terminable_Already_Locked(Master_Record* M) {
  while (M != nullptr) {
    M->Nonterminable_Count += 1;
    if (M->Nonterminable_Count != 1) return;
    if (M->Enclosing_Task->Status == Task_Status::Task_Wait) return;
    M = M->Enclosing_Master;
  }
}

TCB_Type* Remove_Terminated_Dependent(TCB_Type* T) {
  Master_Record* M = T->Master;
  TCB_Type* wake = nullptr;
  if (T->Counted_In_Master) {
    const bool terminable = T->Status == Task_Status::Acceptor_Terminable;
    Unlink_Dependent(M, T);
    T->Counted_In_Master = false;
    if (!terminable) wake = Set_Terminable_Already_Locked(M);
  }
  T->Status = Task_Status::Terminated;
  return wake;
}

void RTS_Init_Master(Master_Record* M, bool Task_Body_Master) {
  TCB_Type* self = Task_Control::Current();
  Lock_Pkg::Lock_Guard lock(Master_Lock());
  if (self->Innermost_Submaster == M) return;
  M->Dependents = nullptr;
  M->Dependents_Tail = nullptr;
  M->Dependent_Count = 0;
  M->Nonterminable_Count = 1;
  M->Task_Body_Master = Task_Body_Master;
  M->Is_Open = true;
  M->Enclosing_Master = self->Innermost_Submaster;
  M->Enclosing_Task = self;
  M->Finalizers = nullptr;
  self->Innermost_Submaster = M;
}

void Register_Finalization(Master_Record* M, Finalization_Rec* F) {
  F->Next = M->Finalizers;
  M->Finalizers = F;
}

void Wait_For_Dependents(Master_Record* M) {
  TCB_Type* self = Task_Control::Current();
  Lock_Pkg::Lock_Guard lock(Master_Lock());
  if (M->Dependents == nullptr) return;  // step 1
  Release_Unactivated(M);                // step 2
  if (M->Nonterminable_Count > 1) {      // step 3
    M->Nonterminable_Count -= 1;
    Wait_Until_Count_Zero(M, self, /*until_empty=*/false);
    M->Nonterminable_Count += 1;
  }
  if (M->Dependents == nullptr) return;
  Stop_Listed_Dependents(M, /*at_terminate=*/true);  // step 4
  M->Nonterminable_Count -= 1;                       // step 5
  Wait_Until_Count_Zero(M, self, /*until_empty=*/true);
  M->Nonterminable_Count = 1;  // the owner's share, given up for good when M is left
}

void Finalize_Master(Master_Record* M) {
  TCB_Type* self = Task_Control::Current();
  // A list left unactivated (an error in its creation) leaves no spares behind its scope.
  Task_Spares::Close(TCB_Pool::Block_Of(self)->Spares);
  if (M->Task_Body_Master) {
    Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
    self->Monitor.Callable = false;
  }
  Wait_For_Dependents(M);
  const bool finalized = Run_Finalizers(M);
  {
    Lock_Pkg::Lock_Guard lock(Master_Lock());
    M->Is_Open = false;
    M->Nonterminable_Count = 0;
    self->Innermost_Submaster = M->Enclosing_Master;
  }
  if (!finalized) {
    throw errors::Program_Error({}, errors::Reason_Enum::Error_In_Finalisation);
  }
}

void RTS_Finalize_And_Pop(Master_Record* M) {
  TCB_Type* self = Task_Control::Current();
  if (!M->Is_Open || M->Enclosing_Task != self) return;
  bool failed = false;
  for (;;) {
    Master_Record* inner = self->Innermost_Submaster;
    if (inner == nullptr) break;
    try {
      Finalize_Master(inner);
    } catch (const errors::Program_Error&) {
      failed = true;
    }
    if (inner == M) break;
  }
  if (failed) throw errors::Program_Error({}, errors::Reason_Enum::Error_In_Finalisation);
}

void Stop_Dependents_At_Accept(Master_Record* M) {
  // Enclosing_Task is set at entry and read-only after: no lock needed to read it.
  if (M->Enclosing_Task != Task_Control::Current()) {
    throw errors::Program_Error(
        "Stop_Waiting_Dependents on a master that another task entered: only the task that "
        "declared the Master_Scope may stop its dependents");
  }
  Lock_Pkg::Lock_Guard lock(Master_Lock());
  Stop_Listed_Dependents(M, /*at_terminate=*/false);
}

}  // namespace rendezvous::Master_Pkg
