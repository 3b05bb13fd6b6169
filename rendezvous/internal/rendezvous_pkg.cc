// The entry call, the acceptance rule, the simple accept and both ends of a rendezvous.
//
// Fast path of one rendezvous (acceptor already waiting): the caller takes the acceptor's
// monitor lock once, accepts its own call for the acceptor (the acceptance rule), unlocks, wakes
// the acceptor and parks; the acceptor runs the body and ends the rendezvous without any lock:
// one release store of Completed and one wake. Nothing is allocated: the call record is in the
// caller's frame and an error to raise is stored inline in it.
//
// Cache lines: the caller writes only the acceptor's hand-over line (lock, Open_Entries,
// Current_Select_Info, Accepted_Call; the wait word it reads there too) and its own call
// record; the acceptor spins on its hand-over line and writes only the record's first line, on
// which the caller spins. The caller decides from Open_Entries without reading the acceptor's
// select record, and the acceptor finds the chosen alternative again from the call's entry.
//
// INV1: a call is in at most one place: its entry's queue (Queued_Abortably), the acceptor's
//       Accepted_Call slot or stack of calls in rendezvous (Caller_In_Rendezvous), or nowhere
//       (Not_Started, Completed).
// INV2: Current_Select_Info is non-null only while its task waits to accept, and no call is
//       accepted for it while it is null; so one accept accepts at most one call.
// INV3: Open_Entries is zero whenever Current_Select_Info is null (both are set together by the
//       acceptor and cleared together by whoever accepts a call or ends the accept).
//
// Waking ahead: a caller that calls the tasks of an array one after the other finds each of
// them asleep at its accept since long before, and would pay a whole wake-up (tens of microseconds
// on an idle CPU) per call. Such a caller announces each call a few calls before it makes it
// (RTS_Call_Coming), so that the task is awake and spins at its accept when the caller comes. It
// is no part of the entry call and the call record carries nothing for it: the announcement puts
// the task in the caller's Coming_Task slot and marks the caller's next entry call as part of a
// sweep (Task_Waiter::Set_Sweeping, on the line its acceptor reads for Notify anyway). That
// acceptor, seeing the mark, takes the slot while the caller still waits and wakes the task once
// it has completed the call, off the caller's path (which would otherwise pay the whole system
// call of the wake once per call of the sweep). A slot nobody took (the call was
// refused, or no call followed) is taken by the caller's next announcement, which wakes that task
// itself. The announcement checks the task object's generation: a block reused by another task
// meanwhile is not woken (at worst, in the instant between the check and the wake, one spurious
// wake and one bounded spin).
//
// Locking: see master_pkg.cc. The stack of calls in rendezvous is touched only by its own task,
// so ending a rendezvous takes no lock.
#include <sched.h>

#include <cassert>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "rendezvous/internal/rendezvous_pkg.h"

#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/task_waiter.h"

namespace rendezvous::Rendezvous_Pkg {

using Tasking_Types_Pkg::Calling_Word;
using Tasking_Types_Pkg::Entry_Call_State;
using Tasking_Types_Pkg::Entry_Queue;
using Tasking_Types_Pkg::Entry_Queue_Set;
using Tasking_Types_Pkg::Monitor_Lock;
using Tasking_Types_Pkg::Pr_TCB;
using Tasking_Types_Pkg::Task_Status;
using Tasking_Types_Pkg::Task_Waiter;

using Task_Control::Current;

// The hand-over line: the wait word and the budget, the Accepted_Call slot, the stop flag and
// the monitor's busy fields take one line; the inline entry queues start on the next. A parker
// that holds a mutex and condition variable (the condvar build) widens the line, as it must.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TCB_Type, Waiter) % 64 == 0, "the hand-over line starts a cache line");
static_assert(!std::is_empty_v<Parker_Pkg::Parker> ||
                  offsetof(TCB_Type, Monitor) + offsetof(Pr_TCB, Queues) +
                          Entry_Queue_Set::Inline_Offset() - offsetof(TCB_Type, Waiter) ==
                      64,
              "the hand-over line is one cache line, the inline queues start the next");
#pragma GCC diagnostic pop

int Alternative_For_Entry(const Select_Record* R, int entry) noexcept {
  for (int k = 0; k <= R->Last_Alt; ++k) {
    if (R->Entry_List[k] == entry) return k;
  }
  return -1;
}

// Cancel_Terminable for an acceptance: the acceptor counts again in its masters. Requires the
// acceptor's monitor lock held (Master_Lock is taken inside: monitor before Master_Lock).
static void Cancel_Terminable_On_Acceptance(TCB_Type* acceptor)
    TS_REQUIRES(acceptor->Monitor.Lock) {
  if (!acceptor->Terminable_Hint) return;
  acceptor->Terminable_Hint = false;
  Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
  if (acceptor->Status == Task_Status::Acceptor_Terminable) {
    Master_Pkg::Cancel_Terminable_Already_Locked(acceptor->Innermost_Submaster);
    acceptor->Status = Task_Status::Runnable;
  }
}

// The caller writes only the acceptor's hand-over line and its own call record: the chosen
// alternative is not written into the acceptor's select record here but found again by the
// acceptor from the call's entry (the first alternative that accepts it).
void Accept_Call_Locked(TCB_Type* acceptor, ECD_Rec* call) {
  acceptor->Monitor.Current_Select_Info = nullptr;  // restores INV2
  acceptor->Monitor.Open_Entries = 0;               // restores INV3
  Cancel_Terminable_On_Acceptance(acceptor);
  call->State.store(Entry_Call_State::Caller_In_Rendezvous, std::memory_order_relaxed);
  // seq_cst (a release at least): the acceptor reads the call record and the parameter block
  // after its load; seq_cst pairs this store with Notify() in the caller (see Wait_Until).
  acceptor->Accepted_Call.store(call, std::memory_order_seq_cst);
}

// Leaves an accept wait because of a stop request, unless a call was accepted meanwhile (that
// call is then served; the request stays and stops the task at its next accept). Returns the
// accepted call or throws Abort_Signal.
static ECD_Rec* Leave_Wait_For_Stop(TCB_Type* self) {
  {
    Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
    ECD_Rec* call = self->Accepted_Call.load(std::memory_order_acquire);
    if (call != nullptr) return call;
    self->Monitor.Current_Select_Info = nullptr;  // no call can be accepted any more
    self->Monitor.Open_Entries = 0;
    Cancel_Terminable_On_Acceptance(self);  // counts again while it goes
  }
  throw Abort_Signal{};
}

// Ends when a call is in the Accepted_Call slot or a stop request has come (either is read
// again after every wake: the wake's reason is never trusted).
ECD_Rec* Wait_For_Acceptance(TCB_Type* self) {
  // seq_cst loads: the pairing that Wait_Until asks for (a stop request wakes with Unpark).
  self->Waiter.Wait_Until([self] {
    return self->Accepted_Call.load(std::memory_order_seq_cst) != nullptr ||
           self->Stop_Requested.load(std::memory_order_seq_cst);
  });
  ECD_Rec* call = self->Accepted_Call.load(std::memory_order_acquire);
  if (call == nullptr) call = Leave_Wait_For_Stop(self);
  // relaxed: no caller stores into the slot until this task registers its next accept.
  self->Accepted_Call.store(nullptr, std::memory_order_relaxed);
  call->Next_In_Rendezvous = self->Call_In_Rendezvous;
  self->Call_In_Rendezvous = call;
  return call;
}

ECD_Rec* Wait_For_Acceptance_Until(TCB_Type* self, Parker_Pkg::Deadline deadline) {
  const auto ready = [self] {
    return self->Accepted_Call.load(std::memory_order_seq_cst) != nullptr ||
           self->Stop_Requested.load(std::memory_order_seq_cst);
  };
  if (!self->Waiter.Wait_Until_Deadline(ready, deadline)) {
    Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
    // relaxed: the slot and the stop flag are written under this lock.
    if (self->Accepted_Call.load(std::memory_order_relaxed) == nullptr &&
        !self->Stop_Requested.load(std::memory_order_relaxed)) {
      self->Monitor.Current_Select_Info = nullptr;  // no call can be accepted any more
      self->Monitor.Open_Entries = 0;
      return nullptr;
    }
  }
  return Wait_For_Acceptance(self);  // a call was accepted, or a stop request came
}

// Complete_Call, returning whether the caller was asleep (and has been woken).
static bool Complete_Call_And_Wake(ECD_Rec* call, const errors::Error* error) noexcept {
  TCB_Type* caller = call->Caller;
  if (error != nullptr) call->Error_To_Raise.emplace(*error);
  // seq_cst (a release at least): the caller may return and let the record die once it sees
  // Completed; seq_cst pairs this store with Notify() (see Wait_Until).
  call->State.store(Entry_Call_State::Completed, std::memory_order_seq_cst);
  return caller->Waiter.Notify();
}

void Complete_Call(ECD_Rec* call, const errors::Error* error) noexcept {
  Complete_Call_And_Wake(call, error);
}

// The end of a rendezvous by its acceptor. Its next wait learns about the caller: woken from
// its sleep, or runnable on this very CPU (it made its call from here and this task has run
// here since, so the caller was preempted) and unable to run while this task spins: that wait
// then sleeps at once and so hands the CPU back. A sweep's caller will not be back soon, so
// this task's next wait does not spin but leaves its CPU to the tasks woken ahead. Then the
// wake of the task the caller announced before this call, off the caller's path.
static void End_Rendezvous(TCB_Type* self, ECD_Rec* call, const errors::Error* error) noexcept {
  const bool same_cpu = call->Caller_Cpu == sched_getcpu();  // before the record may die
  TCB_Type* const caller = call->Caller;
  // Before the completion: while the caller waits it announces nothing, so the slot holds what
  // it announced for this call.
  const bool sweeping = caller->Waiter.Sweeping();
  TCB_Type* const coming =
      sweeping ? caller->Coming_Task.exchange(nullptr, std::memory_order_relaxed) : nullptr;
  Task_Waiter::Partner partner = Task_Waiter::Partner::Running;
  if (Complete_Call_And_Wake(call, error)) {
    partner = Task_Waiter::Partner::Woken;
  } else if (same_cpu) {
    partner = Task_Waiter::Partner::Shares_Cpu;
  }
  if (sweeping) partner = Task_Waiter::Partner::Sweeping;
  self->Waiter.Set_Partner(partner);
  if (coming != nullptr) coming->Waiter.Wake_Ahead();
}

// Requires T's monitor lock held. Takes the first call of entry E's queue, or null.
ECD_Rec* Dequeue_Locked(TCB_Type* T, int entry) noexcept {
  Entry_Queue& q = T->Monitor.Queues[static_cast<std::size_t>(entry - 1)];
  ECD_Rec* call = q.Head;
  if (call == nullptr) return nullptr;
  q.Head = call->Next_In_Queue;
  if (q.Head == nullptr) q.Tail = nullptr;
  call->Next_In_Queue = nullptr;
  return call;
}

void Set_Uncallable_And_Purge(TCB_Type* T) noexcept {
  ECD_Rec* head = nullptr;
  ECD_Rec** tail = &head;
  {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    T->Monitor.Callable = false;  // before the purge: no call can be queued after it
    T->Monitor.Current_Select_Info = nullptr;
    T->Monitor.Open_Entries = 0;
    for (Entry_Queue& q : T->Monitor.Queues) {  // ascending entry number, arrival order
      if (q.Head == nullptr) continue;
      // Out of the queue: a timed caller must no longer withdraw these calls (it waits for
      // their completion instead), so they are marked as taken while the lock is held.
      for (ECD_Rec* c = q.Head; c != nullptr; c = c->Next_In_Queue) {
        c->State.store(Entry_Call_State::Caller_In_Rendezvous, std::memory_order_relaxed);
      }
      *tail = q.Head;
      tail = &q.Tail->Next_In_Queue;
      q = Entry_Queue{};
    }
  }
  const errors::Tasking_Error gone("the called task has completed");
  while (head != nullptr) {
    ECD_Rec* next = head->Next_In_Queue;
    Complete_Call(head, &gone);
    head = next;
  }
  while (ECD_Rec* call = T->Call_In_Rendezvous) {
    T->Call_In_Rendezvous = call->Next_In_Rendezvous;
    Complete_Call(call, &gone);
  }
}

namespace {

void Check_Entry(const TCB_Type* T, int entry) {
  if (entry < 1 || entry > T->Num_Entries) {
    throw errors::Constraint_Error("entry number outside the task's entries");
  }
}

void Enqueue_Locked(TCB_Type* T, ECD_Rec* call) TS_REQUIRES(T->Monitor.Lock) {
  Entry_Queue& q = T->Monitor.Queues[static_cast<std::size_t>(call->Which_Entry - 1)];
  call->Next_In_Queue = nullptr;
  if (q.Tail == nullptr) {
    q.Head = call;
  } else {
    q.Tail->Next_In_Queue = call;
  }
  q.Tail = call;
  call->State.store(Entry_Call_State::Queued_Abortably, std::memory_order_relaxed);  // locked
}

// Why a call is refused, found under the callee's monitor lock and raised after it: an error
// that nothing handles ends the program from the terminate handler without unwinding, and a
// lock held by the frame that raised would stay held for ever.
enum class Refusal { None, Terminated, No_Such_Entry, Completed, Own_Entry };

Refusal Refusal_Locked(TCB_Type* T, std::uint64_t generation, int entry, const TCB_Type* self)
    TS_REQUIRES(T->Monitor.Lock) {
  if (T->Generation.load(std::memory_order_relaxed) != generation) return Refusal::Terminated;
  if (entry < 1 || entry > T->Num_Entries) return Refusal::No_Such_Entry;  // as Check_Entry
  if (!T->Monitor.Callable) return Refusal::Completed;
  if (T == self) return Refusal::Own_Entry;
  return Refusal::None;
}

[[noreturn]] void Raise_Refusal(Refusal refusal) {
  switch (refusal) {
    case Refusal::Terminated:
      throw errors::Tasking_Error("call on a task that has terminated");
    case Refusal::No_Such_Entry:
      throw errors::Constraint_Error("entry number outside the task's entries");
    case Refusal::Completed:
      throw errors::Tasking_Error("call on a task that has completed");
    case Refusal::Own_Entry:
    case Refusal::None:
      break;
  }
  throw errors::Program_Error(
      "entry call of a task on one of its own entries: it could never be accepted (the "
      "caller would have to accept it)");
}

// The callee of a call about to be made, and the call record filled in for it: the prologue of
// every entry call. Inlined, as Offer_Call is, into each call: the steps cost no call of their
// own on the entry call's path.
[[gnu::always_inline]] inline TCB_Type* Start_Call(Task_Obj_Header* Called_Task, void* Params,
                                                   int Which_Entry, TCB_Type* self, ECD_Rec& call) {
  TCB_Type* T = Called_Task->TCB;
  if (T == nullptr) throw errors::Tasking_Error("call on a task object with no task");
  call.Which_Entry = Which_Entry;
  call.Params = Params;
  call.Caller = self;
  call.Caller_Cpu = sched_getcpu();
  return T;
}

// What became of a call offered to its callee.
enum class Offer { Accepted, Queued, Not_Taken };

// Offers `call` to T under T's monitor lock, in one hold: accepted at once when T waits at an
// accept with the call's entry open, else queued in arrival order when `may_queue` (else not
// taken: the conditional call), or refused (raised after the lock is given up). An accepted
// call's acceptor is still to be woken (Notify) by the caller.
[[gnu::always_inline]] inline Offer Offer_Call(Task_Obj_Header* Called_Task, TCB_Type* T,
                                               ECD_Rec& call, const TCB_Type* self,
                                               bool may_queue) {
  Offer offer = Offer::Not_Taken;
  Refusal refusal;
  {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    refusal = Refusal_Locked(T, Called_Task->Generation, call.Which_Entry, self);
    if (refusal == Refusal::None) {
      assert(T->Monitor.Current_Select_Info != nullptr || T->Monitor.Open_Entries == 0);  // INV3
      if (T->Monitor.Current_Select_Info != nullptr && Accepts_Now(T->Monitor, call.Which_Entry)) {
        Accept_Call_Locked(T, &call);
        offer = Offer::Accepted;
      } else if (may_queue) {
        Enqueue_Locked(T, &call);
        offer = Offer::Queued;
      }
    }
  }
  if (refusal != Refusal::None) Raise_Refusal(refusal);
  return offer;
}

// For the task report: the call `self` makes now, one store for an entry below 128 (relaxed: a
// report reads a snapshot); and none, once the call has ended.
void Note_Calling(TCB_Type* self, const TCB_Type* T, int entry, bool timed) noexcept {
  if (Calling_Word::Entry_Apart(entry)) self->Calling_Entry.store(entry, std::memory_order_relaxed);
  self->Calling.store(Calling_Word::Of(T, entry, timed), std::memory_order_relaxed);
}
void Note_Not_Calling(TCB_Type* self) noexcept {
  self->Calling.store(Calling_Word::kNone, std::memory_order_relaxed);
}

}  // namespace

void RTS_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry) {
  TCB_Type* self = Current();
  ECD_Rec call;
  TCB_Type* T = Start_Call(Called_Task, Params, Which_Entry, self, call);
  // Before the hand-over, which orders it before the acceptor's read at the rendezvous end.
  const bool sweeping = self->Coming_Announced;
  if (sweeping) self->Coming_Announced = false;
  self->Waiter.Set_Sweeping(sweeping);
  const bool wake_acceptor =
      Offer_Call(Called_Task, T, call, self, /*may_queue=*/true) == Offer::Accepted;
  // After the unlock: the acceptor may already be done with us; an extra permit is harmless.
  // A server this task woke the last time too is one it keeps calling: its hint stays as the
  // last rendezvous left it. Any other acceptor it wakes (one of many workers) needs tens of
  // microseconds to run (the Woken hint).
  if (wake_acceptor && T->Waiter.Notify()) {
    if (self->Last_Woken != T) {
      self->Last_Woken = T;
      self->Waiter.Set_Partner(Task_Waiter::Partner::Woken);
    }
  } else if (wake_acceptor && sweeping) {
    self->Waiter.Set_Partner(Task_Waiter::Partner::Serving);  // a sweep's acceptor, awake
  }
  Note_Calling(self, T, Which_Entry, /*timed=*/false);
  self->Waiter.Wait_Until([&call] {
    return call.State.load(std::memory_order_seq_cst) == Entry_Call_State::Completed;
  });
  Note_Not_Calling(self);
  if (call.Error_To_Raise) call.Error_To_Raise->Raise();
}

// Removes `call` from its entry's queue of T, keeping the order of the others. Requires T's
// monitor lock held and the call queued there (its state Queued_Abortably, read under the lock).
static void Withdraw_Locked(TCB_Type* T, ECD_Rec* call) TS_REQUIRES(T->Monitor.Lock) {
  Entry_Queue& q = T->Monitor.Queues[static_cast<std::size_t>(call->Which_Entry - 1)];
  ECD_Rec* prev = nullptr;
  ECD_Rec* c = q.Head;
  while (c != call) {
    assert(c != nullptr);  // INV1: a queued call is in its entry's queue
    prev = c;
    c = c->Next_In_Queue;
  }
  (prev == nullptr ? q.Head : prev->Next_In_Queue) = call->Next_In_Queue;
  if (q.Tail == call) q.Tail = prev;
  call->Next_In_Queue = nullptr;
  call->State.store(Entry_Call_State::Not_Started, std::memory_order_relaxed);
}

// The timed and the conditional call. Every change of a call's state away from
// Queued_Abortably (acceptance, the purge, the withdrawal) is made under the callee's monitor
// lock, so the withdrawal, which looks at the state under that lock, and an acceptance cannot
// both happen: exactly one outcome. These calls take no part in a sweep (no announcement is
// consumed and the acceptor is told the call is no sweep's).
static bool Entry_Call_With_Limit(Task_Obj_Header* Called_Task, void* Params, int Which_Entry,
                                  const Parker_Pkg::Deadline* deadline) {
  TCB_Type* self = Current();
  ECD_Rec call;
  TCB_Type* T = Start_Call(Called_Task, Params, Which_Entry, self, call);
  self->Waiter.Set_Sweeping(false);
  const Offer offer = Offer_Call(Called_Task, T, call, self, /*may_queue=*/deadline != nullptr);
  if (offer == Offer::Not_Taken) return false;  // the conditional call: nothing was queued
  if (offer == Offer::Accepted) T->Waiter.Notify();
  const auto completed = [&call] {
    return call.State.load(std::memory_order_seq_cst) == Entry_Call_State::Completed;
  };
  // For the task report: the limit first, then the word that says there is one.
  if (deadline != nullptr) self->Wait_Deadline.store(*deadline, std::memory_order_relaxed);
  Note_Calling(self, T, Which_Entry, /*timed=*/deadline != nullptr);
  if (offer == Offer::Queued && !self->Waiter.Wait_Until_Deadline(completed, *deadline)) {
    bool withdrawn = false;
    {
      Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
      if (call.State.load(std::memory_order_relaxed) == Entry_Call_State::Queued_Abortably) {
        Withdraw_Locked(T, &call);
        withdrawn = true;
      }
    }
    if (withdrawn) {
      Note_Not_Calling(self);
      return false;
    }
  }
  // Accepted (or taken by the callee's completion): runs to its end whatever the time.
  self->Waiter.Wait_Until(completed);
  Note_Not_Calling(self);
  if (call.Error_To_Raise) call.Error_To_Raise->Raise();
  return true;
}

bool RTS_Timed_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry,
                               Parker_Pkg::Deadline Deadline) {
  return Entry_Call_With_Limit(Called_Task, Params, Which_Entry, &Deadline);
}

bool RTS_Conditional_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry) {
  return Entry_Call_With_Limit(Called_Task, Params, Which_Entry, nullptr);
}

// relaxed generation check: a hint (the block is valid memory whatever task it holds now). The
// policy says whether the machine has room for a task woken ahead now; when it has not, the
// announcement is dropped whole, so that neither partner spins for a sweep either.
void RTS_Call_Coming(Task_Obj_Header* Task) {
  TCB_Type* self = Current();
  TCB_Type* T = Task->TCB;
  if (T == nullptr || T->Generation.load(std::memory_order_relaxed) != Task->Generation) return;
  if (!Task_Waiter::Wake_Ahead_Allowed()) return;
  self->Coming_Announced = true;
  if (TCB_Type* untaken = self->Coming_Task.exchange(T, std::memory_order_relaxed)) {
    untaken->Waiter.Wake_Ahead();
  }
}

int Call_Coming_Reach() noexcept {
  return Task_Waiter::Wake_Ahead_Reach();
}

void* RTS_Simple_Accept(int Which_Entry) {
  TCB_Type* self = Current();
  Check_Entry(self, Which_Entry);
  Select_Record* R = &self->Simple_Select;
  R->Last_Alt = 0;
  R->Has_Terminate = false;
  R->Alt_Index_Chosen = -1;
  R->Some_Alternative_Open = true;
  R->Entry_List[0] = Which_Entry;
  const std::uint32_t open = Open_Entries_Of(R);
  {
    Lock_Pkg::Lock_Guard lock(self->Monitor.Lock);
    if (self->Stop_Requested.load(std::memory_order_relaxed)) throw Abort_Signal{};  // locked
    self->Monitor.Current_Select_Info = R;
    self->Monitor.Open_Entries = open;
    if (ECD_Rec* call = Dequeue_Locked(self, Which_Entry)) {
      Accept_Call_Locked(self, call);
    }
  }
  return Wait_For_Acceptance(self)->Params;
}

void RTS_End_Of_Rendezvous() {
  TCB_Type* self = Current();
  ECD_Rec* call = self->Call_In_Rendezvous;
  if (call == nullptr) throw errors::Program_Error("end of a rendezvous that is not open");
  self->Call_In_Rendezvous = call->Next_In_Rendezvous;
  End_Rendezvous(self, call, nullptr);
}

void RTS_Except_End_Of_Rendezvous(const errors::Error& Exc) {
  TCB_Type* self = Current();
  ECD_Rec* call = self->Call_In_Rendezvous;
  if (call == nullptr) throw errors::Program_Error("end of a rendezvous that is not open");
  self->Call_In_Rendezvous = call->Next_In_Rendezvous;
  End_Rendezvous(self, call, &Exc);
}

}  // namespace rendezvous::Rendezvous_Pkg
