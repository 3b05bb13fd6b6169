// Tasking_Types_Pkg, the layer's half: the task control block (`TCB_Type`) with its entry
// monitor (`Pr_TCB`), the entry call record (`ECD_Rec`), and the state enums of tasks and calls.
// The types a program holds (task object, activation list, master, select record) are in the
// public rendezvous/tasking_types_pkg.h, which this header includes.
//
// Ownership and lifetime: `ECD_Rec` lives in the caller's frame for the length of one call.
// `TCB_Type` blocks belong to the layer. They are taken from a pool at task creation and given
// back to it when the task's thread ends; their memory is never returned to the system, so a
// stale pointer in a task object always points at a control block, and `Generation` (bumped at
// every release) tells whether it is still the same task.
//
// Memory ordering: the fields below say which lock guards them. Fields marked "own task" are read
// and written only by the task the block describes (or by its creator before activation, which
// the start of the thread orders). Atomic fields say at their use how they are ordered.
#ifndef RENDEZVOUS_INTERNAL_TASKING_TYPES_PKG_H_
#define RENDEZVOUS_INTERNAL_TASKING_TYPES_PKG_H_

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "rendezvous/errors/errors.h"
#include "rendezvous/internal/monitor_lock.h"
#include "rendezvous/internal/task_waiter.h"
#include "rendezvous/tasking_types_pkg.h"

namespace rendezvous::Master_Pkg {
// The lock of master bookkeeping, declared here for the members it guards (see master_pkg.h).
Lock_Pkg::Ranked_Mutex& Master_Lock();
}  // namespace rendezvous::Master_Pkg

namespace rendezvous::Tasking_Types_Pkg {

using Monitor_Lock_Pkg::Monitor_Lock;
using Task_Waiter_Pkg::Task_Waiter;

// States of a task (`Status`). Every change to or from Task_Wait, Acceptor_Terminable and
// Terminated is made under Master_Lock.
//
//   from \ to            Runnable             Task_Wait  Acceptor_Terminable  Terminated
//   Unactivated          activation           -          -                    released by
//                                                                             its master
//   Runnable             -                    own task   own task (select     own task
//                                             (masters)  with terminate)      (completion)
//   Task_Wait            own task, woken      -          -                    -
//   Acceptor_Terminable  an acceptance, the   -          -                    -
//                        master's stop, or
//                        a stop request
enum class Task_Status : std::uint8_t {
  Unactivated,          // created by its creator; its thread waits at the start word
  Runnable,             // activated; also while waiting at an entry call, an accept, an activation
  Task_Wait,            // entered by the task itself in Wait_For_Dependents; left when woken
  Acceptor_Terminable,  // entered by the task at a selective accept with terminate and no call;
                        // left by an acceptance (Cancel_Terminable) or by its master's stop
  Terminated,           // entered by the task when it leaves its master; final
};

enum class Completion_Status_Enum : std::uint8_t {
  Not_Yet_Completed,    // from creation until completion
  Completed_Normally,   // the body returned
  Completed_In_Select,  // its master is stopping it at a terminate alternative
  Unhandled_Exception,  // an error left the body
  Aborted,              // final value of a task that was stopped while waiting at an accept
};

// States of one entry call. Written by whoever holds the callee's monitor lock, except the final
// store of Completed, which releases the caller (see ECD_Rec::State).
enum class Entry_Call_State : std::uint8_t {
  Not_Started,           // being built by the caller
  Queued_Abortably,      // in its entry's queue
  Caller_In_Rendezvous,  // accepted; the acceptor runs the body
  Completed,             // final; the caller returns (or raises Error_To_Raise)
};

// One entry call, in the caller's frame for the length of the call. What the acceptor touches
// (State, the links, Params, Caller) shares the record's first line, and the caller spins on that
// line alone; the error slot, written only when a rendezvous ends with an error, follows.
struct alignas(64) ECD_Rec {
  // Completed is stored with release by the acceptor (or a completing callee) after its last
  // touch of the record; the caller loads it with acquire and may then let the record die.
  std::atomic<Entry_Call_State> State{Entry_Call_State::Not_Started};
  int Which_Entry = 0;
  int Caller_Cpu = -1;     // the CPU the call was made on; read by the acceptor to steer its wait
  void* Params = nullptr;  // the caller's parameter block; touched by the acceptor in rendezvous
  TCB_Type* Caller = nullptr;
  ECD_Rec* Next_In_Queue = nullptr;             // Guarded by the callee's monitor lock.
  ECD_Rec* Next_In_Rendezvous = nullptr;        // the call this one interrupted; callee's own task
  std::optional<errors::Error> Error_To_Raise;  // set before Completed; inline, no heap
};

// The waiting calls of one entry, first come first served, linked through the call records
// (which live in the callers' frames).
struct Entry_Queue {
  ECD_Rec* Head = nullptr;
  ECD_Rec* Tail = nullptr;
};

// The entry queues of one task, entry E at [E - 1]. Up to kInline_Queues of them live in the
// control block itself (one cache line), so most tasks need no storage beyond their block; a
// task with more entries gets one heap array at creation.
class Entry_Queue_Set {
 public:
  static constexpr std::size_t kInline_Queues = 4;

  Entry_Queue_Set() = default;
  Entry_Queue_Set(const Entry_Queue_Set&) = delete;
  Entry_Queue_Set& operator=(const Entry_Queue_Set&) = delete;

  // n empty queues, each set to `q`. Throws std::bad_alloc when more than kInline_Queues are
  // asked for and no memory can be had (the set is then empty).
  void assign(std::size_t n, const Entry_Queue& q) {
    data_ = inline_;  // valid (and empty) should the allocation below fail
    size_ = 0;
    if (n > kInline_Queues) {
      if (n > heap_size_) {
        heap_.reset();
        heap_size_ = 0;
        heap_.reset(new Entry_Queue[n]);
        heap_size_ = n;
      }
      data_ = heap_.get();
    } else {
      data_ = inline_;
    }
    for (std::size_t i = 0; i < n; ++i) data_[i] = q;
    size_ = n;
  }
  Entry_Queue& operator[](std::size_t i) noexcept { return data_[i]; }
  const Entry_Queue& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::size_t size() const noexcept { return size_; }
  // Where the inline queues begin within the set (for the layout checks).
  // (The set holds a unique_ptr, so it is not standard-layout; its members are laid out in
  // declaration order all the same, which is what the layout check relies on.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr std::size_t Inline_Offset() noexcept {
    return offsetof(Entry_Queue_Set, inline_);
  }
#pragma GCC diagnostic pop
  Entry_Queue* begin() noexcept {
    return data_;
  }
  Entry_Queue* end() noexcept {
    return data_ + size_;
  }

 private:
  // data_ and size_ are written at creation only, so they may share the hand-over line; placed
  // as TCB_Type places the set, the inline queues start on the next line (rendezvous_pkg.cc
  // checks).
  Entry_Queue* data_ = inline_;
  std::size_t size_ = 0;
  Entry_Queue inline_[kInline_Queues];
  std::unique_ptr<Entry_Queue[]> heap_;  // for more than kInline_Queues entries; kept for reuse
  std::size_t heap_size_ = 0;
};

// The entry monitor of one task. Lock, Callable, Open_Entries and Current_Select_Info sit on the
// control block's hand-over line (see TCB_Type).
struct Pr_TCB {
  Monitor_Lock Lock;
  // The entries the task is ready to accept now, bit E - 1 for entry E <= 31; bit 31 stands for
  // "an entry above 31: look at Current_Select_Info". Zero whenever Current_Select_Info is null.
  // Lets a caller decide without reading the acceptor's select record. Guarded by Lock.
  std::uint32_t Open_Entries TS_GUARDED_BY(Lock) = 0;
  bool Callable TS_GUARDED_BY(Lock) = false;  // Guarded by Lock.
  // What the task accepts now; Guarded by Lock.
  Select_Record* Current_Select_Info TS_GUARDED_BY(Lock) = nullptr;
  Entry_Queue_Set Queues TS_GUARDED_BY(Lock);  // Guarded by Lock.
};

// Pr_TCB::Open_Entries: the bit that stands for every entry above 31.
inline constexpr std::uint32_t kOpen_Entries_Above_31 = std::uint32_t{1} << 31;

// The Open_Entries value of a registered select record.
inline std::uint32_t Open_Entries_Of(const Select_Record* R) noexcept {
  std::uint32_t mask = 0;
  for (int k = 0; k <= R->Last_Alt; ++k) {
    const int entry = R->Entry_List[k];
    if (entry == 0) continue;
    mask |= entry < 32 ? std::uint32_t{1} << (entry - 1) : kOpen_Entries_Above_31;
  }
  return mask;
}

// Whether a call of `entry` would be accepted now. Requires M.Lock held. Reads the select
// record only for an entry above 31.
inline bool Accepts_Now(const Pr_TCB& M, int entry) noexcept TS_REQUIRES(M.Lock) {
  const std::uint32_t mask = M.Open_Entries;
  if (entry < 32) return ((mask >> (entry - 1)) & 1) != 0;
  if ((mask & kOpen_Entries_Above_31) == 0) return false;
  const Select_Record* R = M.Current_Select_Info;
  for (int k = 0; k <= R->Last_Alt; ++k) {
    if (R->Entry_List[k] == entry) return true;
  }
  return false;
}

// Values of TCB_Type::Start_Word.
inline constexpr std::uint32_t kStart_Wait = 0;     // the thread waits to be activated
inline constexpr std::uint32_t kStart_Run = 1;      // activated: run the body
inline constexpr std::uint32_t kStart_Abandon = 2;  // released unactivated: end without running

struct TCB_Type;

// The value of TCB_Type::Calling: the callee's control block (64-byte aligned, and below 2^57
// in any 64-bit user address space), bit 0 set when the call has a time limit, and the entry in
// bits 57-63 when it is below 128; for a higher entry those bits are zero and the entry is in
// TCB_Type::Calling_Entry, stored before the word (Of() says when). kNone: no call.
struct Calling_Word {
  static constexpr std::uint64_t kNone = 0;
  static constexpr int kEntry_Shift = 57;
  static constexpr int kMax_Packed_Entry = 127;
  static constexpr std::uint64_t kTimed = 1;

  static std::uint64_t Of(const TCB_Type* callee, int entry, bool timed) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(callee);
    assert((std::uint64_t{address} >> kEntry_Shift) == 0 && (address & 63) == 0);
    const std::uint64_t packed_entry =
        entry <= kMax_Packed_Entry ? std::uint64_t(entry) << kEntry_Shift : 0;
    return std::uint64_t{address} | packed_entry | (timed ? kTimed : 0);
  }
  // Whether Of(callee, entry, ...) leaves the entry to TCB_Type::Calling_Entry.
  static bool Entry_Apart(int entry) noexcept { return entry > kMax_Packed_Entry; }

  static TCB_Type* Callee(std::uint64_t word) noexcept {
    constexpr std::uint64_t kAddress =
        ((std::uint64_t{1} << kEntry_Shift) - 1) & ~std::uint64_t{63};
    return reinterpret_cast<TCB_Type*>(static_cast<std::uintptr_t>(word & kAddress));
  }
  // The entry, 0 when it is in TCB_Type::Calling_Entry.
  static int Entry(std::uint64_t word) noexcept { return static_cast<int>(word >> kEntry_Shift); }
  static bool Timed(std::uint64_t word) noexcept { return (word & kTimed) != 0; }
};

// A task control block.
//
// Layout: the first line holds what is fixed at creation (read by every caller, written by none
// in between, so it stays cached on every CPU). The hand-over line that follows holds everything
// a caller writes to hand a call over and the task spins on while it waits to accept: its wait
// word, the Accepted_Call slot, the stop request, the monitor's lock, Open_Entries, Callable and
// Current_Select_Info. One rendezvous thus moves this line to the caller and back and the
// caller's call record the other way, and nothing else. The entry queues (touched only when a
// call has to wait) and the task's own fields follow on lines of their own.
struct TCB_Type {
  // Set by the creator before the thread can read them, then read-only.
  int Num_Entries = 0;
  Task_Code Code = nullptr;
  void* Task_Obj_Address = nullptr;
  void* Static_Link = nullptr;
  std::size_t Storage_Size = 0;
  // The task's name and its index in its array (-1: none): shown as its thread's name and in
  // the task report. Written by the creator under Master_Lock (so is Is_Environment), then
  // read-only for the task's life.
  const char* Name = nullptr;
  int Name_Index = -1;
  const bool* Elab_Bit = nullptr;

  // Bumped under the monitor lock when the task is released; read under it by entry calls.
  std::atomic<std::uint64_t> Generation{1};

  // ---- The hand-over line ----
  alignas(64) Task_Waiter Waiter;  // the one wait primitive of this task
  // The call accepted for the task's current accept; stored under the monitor lock by whoever
  // accepts it (seq_cst, see Wait_Until), loaded with acquire by the task itself.
  std::atomic<ECD_Rec*> Accepted_Call{nullptr};
  // A stop request: the task leaves its next (or current) accept wait with an abort signal.
  // Stored with release under the monitor lock; loaded with acquire by the task.
  std::atomic<bool> Stop_Requested{false};
  // Set, under the monitor lock, when the task makes itself terminable at a selective accept;
  // cleared by the next acceptance, which then checks Status under Master_Lock. False means
  // "certainly not terminable", so acceptances skip Master_Lock. Guarded by Monitor.Lock.
  bool Terminable_Hint TS_GUARDED_BY(Monitor.Lock) = false;
  Pr_TCB Monitor;  // its queues begin on the next line

  // ---- The task's own fields ----
  // Guarded by Master_Lock.
  alignas(64) Task_Status Status
      TS_GUARDED_BY(Master_Pkg::Master_Lock()) = Task_Status::Unactivated;
  Completion_Status_Enum Completion_Status TS_GUARDED_BY(Master_Pkg::Master_Lock()) =
      Completion_Status_Enum::Not_Yet_Completed;  // Guarded by Master_Lock.
  Master_Record* Master = nullptr;                // set at creation, then read-only
  Master_Record* Innermost_Submaster = nullptr;   // Guarded by Master_Lock (written by own task).
  // Add_Dependent done; Guarded by Master_Lock.
  bool Counted_In_Master TS_GUARDED_BY(Master_Pkg::Master_Lock()) = false;
  TCB_Type* Dep_Next TS_GUARDED_BY(Master_Pkg::Master_Lock()) = nullptr;  // Guarded by Master_Lock.
  TCB_Type* Dep_Prev TS_GUARDED_BY(Master_Pkg::Master_Lock()) = nullptr;  // Guarded by Master_Lock.
  // Its master has sent it a stop request; Guarded by Master_Lock.
  bool Stop_Sent TS_GUARDED_BY(Master_Pkg::Master_Lock()) = false;

  // Written by the activator before the thread starts, then by the task's own thread only.
  TCB_Type* Activator = nullptr;
  Activation_List* Activation = nullptr;
  // The next task of its activation list: written by the creator before the thread starts and
  // kept unchanged for the task's life.
  TCB_Type* Next_In_Activation = nullptr;
  // The tasks of its activation list that this task starts as soon as it is started, before
  // its body (the start tree, task_activation_pkg.cc); the first null ends the share.
  static constexpr int kStart_Fan_Out = 2;
  TCB_Type* Start_Share[kStart_Fan_Out] = {};

  ECD_Rec* Call_In_Rendezvous = nullptr;  // top of the stack of calls served; own task
  TCB_Type* Last_Woken = nullptr;  // the acceptor this task's last call woke; own task (a hint)
  // The task has announced a call (RTS_Call_Coming) since its last entry call, which makes its
  // next entry call part of a sweep (see Task_Waiter::Set_Sweeping); own task (a hint).
  bool Coming_Announced = false;

  // What the task waits for outside its own monitor, for the task report only (read by any
  // thread, relaxed: a report is a snapshot, and these order nothing). Written by the own task:
  // the entry call it makes (a Calling_Word: kNone, no call), and whether it waits for an
  // activation. One word, so that a call sets and clears it with one store each.
  std::atomic<std::uint64_t> Calling{Calling_Word::kNone};
  std::atomic<int> Calling_Entry{0};  // the entry, when the word has none (Calling_Word)
  std::atomic<bool> Activating{false};
  // The time limit of the task's delay, or of its entry call when the call's word says it has
  // one (the report shows it while Delaying holds or such a call is made); left as it is after.
  std::atomic<std::chrono::steady_clock::time_point> Wait_Deadline{};
  std::atomic<bool> Delaying{false};

  Select_Record* Select_Being_Built = nullptr;  // own task
  Select_Record Simple_Select;                  // a simple accept's one alternative; own task

  std::atomic<std::uint32_t> Start_Word{kStart_Wait};     // kStart_*; stored with release
  [[no_unique_address]] Parker_Pkg::Parker Start_Parker;  // where the new thread sleeps on it

  pthread_t Thread{};       // the task's thread; Guarded by the pool lock after release
  bool Has_Thread = false;  // a thread ran on this block and has not been joined yet
  bool Is_Environment = false;
  TCB_Type* Next_Free = nullptr;  // the pool's link: pushed without a lock, popped under it
  // The list of every block ever made (TCB_Pool::First_Block); set before the block is listed.
  TCB_Type* Next_Block = nullptr;

  // ---- The announced call ----
  // The task this task has announced a call to (RTS_Call_Coming) and that nobody has woken for
  // it yet, or null. Exchanged in by this task; exchanged out by the acceptor of this task's next
  // entry call, which wakes it once the rendezvous has ended (off this task's path), or by this
  // task's next announcement, which then wakes it itself. Each announced task is so taken once.
  // A line of its own: its only other writer is that acceptor, and only while this task waits.
  // relaxed: a hint (the wake publishes nothing; a block is valid memory whatever task it holds).
  alignas(64) std::atomic<TCB_Type*> Coming_Task{nullptr};
};

// The low bits of a block's address carry Calling_Word's flag.
static_assert(alignof(TCB_Type) >= 64, "Calling_Word keeps flags in a block address's low bits");

}  // namespace rendezvous::Tasking_Types_Pkg

#endif  // RENDEZVOUS_INTERNAL_TASKING_TYPES_PKG_H_
