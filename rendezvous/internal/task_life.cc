// Creation, the task envelope and completion.
//
// Locking: see master_pkg.cc (a task's monitor lock before Master_Lock; the activation lock, the
// pool lock and the stack lock are leaves). Creation takes Master_Lock and the activation lock
// one at a time; completion takes the monitor lock (the purge), then Master_Lock alone.
#include "rendezvous/internal/task_life.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "rendezvous/errors/storage_reserve.h"
#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/rendezvous_pkg.h"
#include "rendezvous/internal/task_activation_pkg.h"
#include "rendezvous/internal/task_census.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/task_spares.h"
#include "rendezvous/internal/task_stacks.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/internal/thread_names.h"

namespace rendezvous::Task_Life {

using Tasking_Types_Pkg::Abort_Signal;
using Tasking_Types_Pkg::Completion_Status_Enum;
using Tasking_Types_Pkg::kStart_Run;
using Tasking_Types_Pkg::Task_Status;
using Tasking_Types_Pkg::TCB_Type;

namespace {

std::atomic<int> g_fail_thread_in{0};  // test hook; relaxed: set by the test before creating

// Completes every master the task's own code left open (its body was left by a stop signal or
// by code that did not use the thin layer). An error from a finalisation goes no further.
void Complete_Open_Masters(TCB_Type* self) noexcept {
  Master_Record* inner;
  while ((inner = self->Innermost_Submaster) != self->Master && inner != nullptr) {
    try {
      Master_Pkg::RTS_Finalize_And_Pop(inner);
    } catch (...) {
    }
    if (self->Innermost_Submaster == inner) break;  // not a master it can complete
  }
}

// Task completion with a completion status (its entries closed, its master left). The status is
// stored in the same hold of Master_Lock as the master is left: nothing reads it in between,
// and thousands of tasks stopped at once then queue once each for the lock, not twice.
void Complete_Task(TCB_Type* self, Completion_Status_Enum status) noexcept {
  Task_Activation_Pkg::Report_Activation(self, /*failed=*/true);  // no-op when reported
  Rendezvous_Pkg::Set_Uncallable_And_Purge(self);
  TCB_Type* wake;
  {
    Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
    self->Completion_Status = status;
    wake = Master_Pkg::Remove_Terminated_Dependent(self);
  }
  // From here on the master may be left and the task object gone: touch only the block. The
  // owner's block stays valid memory (blocks are never freed), whatever task holds it now.
  if (wake != nullptr) wake->Waiter.Unpark();
}

void Run_Body(TCB_Type* self) noexcept {
  Completion_Status_Enum status;
  try {
    self->Code(self->Task_Obj_Address, self->Static_Link);
    status = Completion_Status_Enum::Completed_Normally;
  } catch (const Abort_Signal&) {
    // Abort_Self: the task was stopped while waiting at an accept. The unwinding has completed
    // the masters its body had entered through the thin layer; the rest is done below, as for
    // any completion, with the final status Aborted.
    status = Completion_Status_Enum::Aborted;
  } catch (...) {
    status = Completion_Status_Enum::Unhandled_Exception;  // goes no further, said nowhere
  }
  Complete_Open_Masters(self);
  Task_Spares::Close(TCB_Pool::Block_Of(self)->Spares);  // a list it never activated
  TCB_Pool::Thread_Ending();
  Complete_Task(self, status);
}

void Make_Spares(TCB_Type* self) noexcept;

// The task envelope: the thread's whole life.
void* Task_Envelope(void* arg) {
  TCB_Type* self = static_cast<TCB_Type*>(arg);
  Task_Control::Set_Self(self);
  Make_Spares(self);  // a thread of a batch: threads for its list, before its start wait
  const std::uint32_t start = Task_Control::Wait_To_Start(self);
  if (start == kStart_Run) {
    Task_Census::Task_Started();
    Task_Activation_Pkg::Start_Own_Share(self);  // the rest of its list, before the body
    // After the share: the tasks this one starts need not wait for its system call.
    Thread_Names::Name_This_Thread(self->Name, self->Name_Index);
    Run_Body(self);
    // After the body's last wake (its master's, in Complete_Task): the census never counts a
    // task out while a wake it owes is still to come.
    Task_Census::All_Waiting_If_Zero(Task_Census::Task_Ended());
    Task_Control::Release_TCB(self);
  }
  // kStart_Abandon: released by the master without ever running; the block is already released.
  Task_Control::Set_Self(nullptr);
  TCB_Pool::Give_Back_From_Thread(self, /*ended_a_task=*/start == kStart_Run);
  return nullptr;
}

// Creates T's thread, which waits at T's start word. STORAGE_ERROR when it cannot be had.
void Create_Thread(TCB_Type* T) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) errors::Raise_Storage_Error("no thread for a new task");
  TCB_Pool::Task_Block* B = TCB_Pool::Block_Of(T);
  constexpr std::size_t kDefault = Task_Stacks::kDefault_Storage_Size;
  int rc;
  if (T->Storage_Size == 0 || T->Storage_Size == kDefault) {
    B->Stack = Task_Stacks::Take_Stack();
    rc = B->Stack == nullptr ? ENOMEM
                             : pthread_attr_setstack(&attr, Task_Stacks::Stack_Base(B->Stack),
                                                     Task_Stacks::Stack_Bytes());
  } else {
    // The thread library takes its top share out of the size it is asked for: ask for more,
    // so that the task has its Storage_Size, as on a slot.
    std::size_t stack = T->Storage_Size + (Task_Stacks::Stack_Bytes() - kDefault);
    if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    rc = pthread_attr_setstacksize(&attr, stack);
  }
  if (rc == 0) rc = pthread_create(&T->Thread, &attr, &Task_Envelope, T);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (B->Stack != nullptr) Task_Stacks::Give_Stack(B->Stack);  // no thread ever ran on it
    B->Stack = nullptr;
    errors::Raise_Storage_Error("no thread for a new task");
  }
  TCB_Pool::Thread_Created(T);
}

// A link of a batch makes spares while the batch wants them and its own task waits to start
// (Task_Spares). A spare that cannot be had is not made: the creator then makes the thread
// itself, and fails there.
void Make_Spares(TCB_Type* self) noexcept {
  const Task_Spares::Link link = TCB_Pool::Block_Of(self)->Link;
  if (link.Of == nullptr) return;
  // relaxed: only a hint to stop early; the batch's own state decides under its lock.
  while (self->Start_Word.load(std::memory_order_relaxed) == Tasking_Types_Pkg::kStart_Wait &&
         Task_Spares::Begin_Spare(link)) {
    TCB_Type* S = nullptr;
    try {
      S = TCB_Pool::Allocate_Spare_TCB();
      S->Storage_Size = 0;
      TCB_Pool::Block_Of(S)->Link = link;
      Create_Thread(S);
    } catch (...) {
      if (S != nullptr) {
        Task_Control::Release_TCB(S);
        TCB_Pool::Recycle_TCB(S);
      }
      S = nullptr;
    }
    Task_Spares::End_Spare(link, S);
    if (S == nullptr) return;
  }
}

}  // namespace

void Create_Task(int Number_Of_Entries, Activation_List* Act_List, Master_Record* Master,
                 Task_Code Code, void* Static_Link, Task_Obj_Header* Task_Obj_Address,
                 const bool* Elab_Bit, std::size_t Storage_Size, const char* Name, int Name_Index) {
  TCB_Type* self = Task_Control::Current();
  if (Number_Of_Entries < 0) throw errors::Program_Error("negative number of entries");
  Master_Record* M = Master != nullptr ? Master : Master_Pkg::Default_Master();
  if (!M->Is_Open) throw errors::Program_Error("task created in a master that is not open");
  // A task with the default stack may get a spare thread of the creator's batch (Task_Spares).
  Task_Spares::Link stamp;
  TCB_Type* T = nullptr;
  if (Storage_Size == 0 || Storage_Size == Task_Stacks::kDefault_Storage_Size) {
    T = Task_Spares::Note_Creation(TCB_Pool::Block_Of(self)->Spares, Act_List, stamp);
  }
  const bool spare = T != nullptr;
  if (spare) {
    try {
      TCB_Pool::Reuse_Spare(T, Number_Of_Entries);
    } catch (...) {
      Task_Control::Abandon_Unactivated(T);
      throw;
    }
  } else {
    T = TCB_Pool::Allocate_TCB(Number_Of_Entries);
  }
  T->Code = Code;
  T->Static_Link = Static_Link;
  T->Task_Obj_Address = Task_Obj_Address;
  T->Storage_Size = Storage_Size;
  T->Elab_Bit = Elab_Bit;
  T->Call_In_Rendezvous = nullptr;
  T->Select_Being_Built = nullptr;
  T->Next_In_Activation = nullptr;
  {
    Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
    T->Status = Task_Status::Unactivated;
    T->Name = Name;  // under the lock: the task report reads it under it
    T->Name_Index = Name_Index;
    T->Is_Environment = false;
    T->Completion_Status = Completion_Status_Enum::Not_Yet_Completed;
    T->Master = M;
    T->Innermost_Submaster = M;
    T->Counted_In_Master = false;
    T->Stop_Sent = false;
  }
  {
    Lock_Pkg::Lock_Guard lock(Task_Activation_Pkg::Activation_Lock());
    T->Activator = self;
    T->Activation = nullptr;
  }
  try {
    if (Testing_Seam::Fault_Fires(g_fail_thread_in))
      throw errors::Storage_Error("no thread for a new task");
    if (!spare) {
      TCB_Pool::Block_Of(T)->Link = stamp;
      Create_Thread(T);
    }
  } catch (...) {
    if (spare) {
      Task_Control::Abandon_Unactivated(T);  // its thread ends without running anything
    } else {
      Task_Control::Release_TCB(T);
      TCB_Pool::Recycle_TCB(T);
    }
    throw;
  }
  Task_Obj_Address->TCB = T;
  Task_Obj_Address->Generation = T->Generation.load(std::memory_order_relaxed);  // own block
  if (M->Enclosing_Task == self) {
    Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
    Master_Pkg::Add_Dependent(M, T);
  }
  if (Act_List->Tail == nullptr) {
    Act_List->Head = T;
  } else {
    Act_List->Tail->Next_In_Activation = T;
  }
  Act_List->Tail = T;
}

#if defined(TASKING_TESTING_HOOKS)
void Testing_Fail_Thread_Creation(int n) noexcept {
  g_fail_thread_in.store(n, std::memory_order_relaxed);
}
#endif

}  // namespace rendezvous::Task_Life
