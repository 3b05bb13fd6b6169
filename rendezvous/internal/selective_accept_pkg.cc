// The selective accept: one execution accepts at most one call among the open alternatives.
//
// RTS_Do_Select runs as labelled passes:
//   pass 0, Check_Open:        nothing open -> PROGRAM_ERROR; nothing but the record changed.
//   pass 1, Choose_Queued:     under the monitor lock, register the record and scan the open
//                              alternatives in statement order for a queued call; the first one
//                              found is accepted at once (the acceptance rule).
//   pass 2, Set_Acceptor_Terminable:
//                              when no call was found and the terminate alternative is open:
//                              first a brief spin for a call (most servers are called again
//                              within a microsecond, and counting out of and back into the
//                              master costs Master_Lock twice); then, under the monitor lock
//                              again and only if still no call was accepted, the decrement rule
//                              from the task's innermost master outward, under Master_Lock.
//   else part:                 in pass 1's hold of the lock, when no call was found: the
//                              registration is cleared and the else part chosen.
//   pass 3, Wait:              Wait_For_Acceptance. A call arriving on any registered entry is
//                              accepted by its caller under this task's monitor lock (which also
//                              cancels the terminable state); a stop request ends the wait with
//                              Abort_Signal. After any wake the Accepted_Call slot and the stop
//                              flag are read again: the wake's reason is never trusted.
//                              With a delay alternative the wait ends at the earliest deadline;
//                              under the lock again, an empty slot clears the registration and
//                              the delay alternative is chosen, a filled one is served.
// Guards belong to the program: a closed alternative is simply never registered.
//
// Locking: see master_pkg.cc (monitor lock before Master_Lock).
#include "rendezvous/internal/selective_accept_pkg.h"

#include <mutex>

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/rendezvous_pkg.h"
#include "rendezvous/internal/task_control.h"

namespace rendezvous::Selective_Accept_Pkg {

using Tasking_Types_Pkg::Completion_Status_Enum;
using Tasking_Types_Pkg::ECD_Rec;
using Tasking_Types_Pkg::kMax_Select_Alternatives;
using Tasking_Types_Pkg::Monitor_Lock;
using Tasking_Types_Pkg::Task_Status;
using Tasking_Types_Pkg::TCB_Type;

using Task_Control::Current;

namespace {

Select_Record* Select_Under_Construction(TCB_Type* self) {
  Select_Record* R = self->Select_Being_Built;
  if (R == nullptr) throw errors::Program_Error("selective accept that was not started");
  return R;
}

// Pass 0. The combinations that make no sense: an else part is taken at once whenever no call
// is queued, so a delay or a terminate alternative beside it could never be taken; a task that
// waits out a delay is not ready to terminate (its master would have to wait for the deadline
// and count it out at the same time).
void Check_Open(const Select_Record* R) {
  if (!R->Some_Alternative_Open) {
    throw errors::Program_Error("selective accept with no open alternative");
  }
  if (R->Else_Alt >= 0 && R->Delay_Alt >= 0) {
    throw errors::Program_Error(
        "selective accept with an else part and a delay alternative: the delay could never be "
        "taken");
  }
  if (R->Has_Terminate && R->Else_Alt >= 0) {
    throw errors::Program_Error(
        "selective accept with an else part and a terminate alternative: the terminate "
        "alternative could never be taken");
  }
  if (R->Has_Terminate && R->Delay_Alt >= 0) {
    throw errors::Program_Error(
        "selective accept with a delay and a terminate alternative: a task that waits out a "
        "delay is not ready to terminate");
  }
}

// Checks an else or delay alternative's number.
void Check_Other_Alt(const Select_Record* R, int Which_Alt) {
  if (Which_Alt < 0 || Which_Alt > R->Last_Alt) {
    throw errors::Program_Error("alternative outside the selective accept");
  }
  if (R->Entry_List[Which_Alt] != 0 || R->Else_Alt == Which_Alt || R->Delay_Alt == Which_Alt) {
    throw errors::Program_Error("alternative opened twice in one selective accept");
  }
}

// Pass 1. Requires self's monitor lock held. Returns whether a call was accepted. `open` is
// Open_Entries_Of(R), computed before the lock was taken.
bool Choose_Queued(TCB_Type* self, Select_Record* R, std::uint32_t open)
    TS_REQUIRES(self->Monitor.Lock) {
  self->Monitor.Current_Select_Info = R;
  self->Monitor.Open_Entries = open;
  for (int k = 0; k <= R->Last_Alt; ++k) {
    const int entry = R->Entry_List[k];
    if (entry == 0) continue;
    if (ECD_Rec* call = Rendezvous_Pkg::Dequeue_Locked(self, entry)) {
      Rendezvous_Pkg::Accept_Call_Locked(self, call);
      return true;
    }
  }
  R->Alt_Index_Chosen = -1;
  return false;
}

// Pass 2 (Set_Acceptor_Terminable). Requires self's monitor lock held. A task whose master has
// already decided to stop it does not count itself out again: the stop request is on its way.
// Returns the master's owner to wake once no lock is held (Set_Terminable_Already_Locked).
[[nodiscard]] TCB_Type* Set_Acceptor_Terminable(TCB_Type* self) TS_REQUIRES(self->Monitor.Lock) {
  Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
  if (self->Completion_Status == Completion_Status_Enum::Completed_In_Select) return nullptr;
  TCB_Type* wake = Master_Pkg::Set_Terminable_Already_Locked(self->Innermost_Submaster);
  self->Status = Task_Status::Acceptor_Terminable;
  self->Terminable_Hint = true;
  return wake;
}

// Pass 2's brief spin: whether a call was accepted (by its caller) meanwhile.
bool Call_Arrives_Soon(TCB_Type* self) {
  return self->Waiter.Spin_Until(
      [self] { return self->Accepted_Call.load(std::memory_order_relaxed) != nullptr; });
}

}  // namespace

void RTS_Start_Select(Select_Record* Select_Info_Ptr, int Number_Of_Alternatives) {
  TCB_Type* self = Current();
  if (Number_Of_Alternatives < 1 || Number_Of_Alternatives > kMax_Select_Alternatives) {
    throw errors::Program_Error("selective accept with an unsupported number of alternatives");
  }
  Select_Record* R = Select_Info_Ptr;
  R->Last_Alt = Number_Of_Alternatives - 1;
  R->Has_Terminate = false;
  R->Alt_Index_Chosen = -1;
  R->Some_Alternative_Open = false;
  for (int k = 0; k < Number_Of_Alternatives; ++k) R->Entry_List[k] = 0;
  R->Else_Alt = -1;
  R->Delay_Alt = -1;
  self->Select_Being_Built = R;
}

void RTS_Add_Open_Accept(int Which_Alt, int Which_Entry) {
  TCB_Type* self = Current();
  Select_Record* R = Select_Under_Construction(self);
  if (Which_Alt < 0 || Which_Alt > R->Last_Alt) {
    throw errors::Program_Error("accept alternative outside the selective accept");
  }
  if (Which_Entry < 1 || Which_Entry > self->Num_Entries) {
    throw errors::Constraint_Error("entry number outside the task's entries");
  }
  if (R->Entry_List[Which_Alt] != 0) {
    throw errors::Program_Error("accept alternative opened twice in one selective accept");
  }
  R->Entry_List[Which_Alt] = Which_Entry;
  R->Some_Alternative_Open = true;
}

void RTS_Mark_Terminate_Alt() {
  Select_Record* R = Select_Under_Construction(Current());
  R->Has_Terminate = true;
  R->Some_Alternative_Open = true;
}

void RTS_Mark_Else_Alt(int Which_Alt) {
  Select_Record* R = Select_Under_Construction(Current());
  Check_Other_Alt(R, Which_Alt);
  if (R->Else_Alt >= 0) throw errors::Program_Error("selective accept with two else parts");
  R->Else_Alt = Which_Alt;
  R->Some_Alternative_Open = true;
}

void RTS_Add_Delay_Alt(int Which_Alt, std::chrono::steady_clock::time_point Deadline) {
  Select_Record* R = Select_Under_Construction(Current());
  Check_Other_Alt(R, Which_Alt);
  // The earliest deadline wins; of equal ones, the first in statement order.
  if (R->Delay_Alt < 0 || Deadline < R->Delay_Deadline) {
    R->Delay_Alt = Which_Alt;
    R->Delay_Deadline = Deadline;
  }
  R->Some_Alternative_Open = true;
}

Select_Result RTS_Do_Select() {
  TCB_Type* self = Current();
  Select_Record* R = Select_Under_Construction(self);
  self->Select_Being_Built = nullptr;
  Check_Open(R);
  const std::uint32_t open = Open_Entries_Of(R);
  bool accepted;
  {
    Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
    if (self->Stop_Requested.load(std::memory_order_relaxed)) throw Abort_Signal{};  // locked
    accepted = Choose_Queued(self, R, open);
    // The else part, in the same hold of the lock as the look at the queues: no call can be
    // queued or accepted for this execution between the two.
    if (!accepted && R->Else_Alt >= 0) {
      self->Monitor.Current_Select_Info = nullptr;
      self->Monitor.Open_Entries = 0;
      R->Alt_Index_Chosen = R->Else_Alt;
      return Select_Result{R->Else_Alt, nullptr, 0, nullptr};
    }
  }
  if (!accepted && R->Has_Terminate && !Call_Arrives_Soon(self)) {
    TCB_Type* wake = nullptr;
    {
      Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
      // relaxed: the slot is written under this lock.
      if (self->Accepted_Call.load(std::memory_order_relaxed) == nullptr) {
        wake = Set_Acceptor_Terminable(self);
      }
    }
    if (wake != nullptr) wake->Waiter.Unpark();  // no lock held (the owner's block never dies)
  }
  ECD_Rec* call = R->Delay_Alt >= 0
                      ? Rendezvous_Pkg::Wait_For_Acceptance_Until(self, R->Delay_Deadline)
                      : Rendezvous_Pkg::Wait_For_Acceptance(self);
  if (call == nullptr) {
    R->Alt_Index_Chosen = R->Delay_Alt;
    return Select_Result{R->Delay_Alt, nullptr, 0, nullptr};
  }
  // Whoever accepted the call (this task in pass 1, or its caller) left the record alone; the
  // first alternative that accepts the call's entry is the one chosen either way.
  R->Alt_Index_Chosen = Rendezvous_Pkg::Alternative_For_Entry(R, call->Which_Entry);
  return Select_Result{R->Alt_Index_Chosen, call->Params, call->Which_Entry, call};
}

void RTS_Abandon_Select(const Select_Record* Select_Info_Ptr) noexcept {
  TCB_Type* self = Task_Control::Self();
  if (self != nullptr && self->Select_Being_Built == Select_Info_Ptr) {
    self->Select_Being_Built = nullptr;
  }
}

}  // namespace rendezvous::Selective_Accept_Pkg
