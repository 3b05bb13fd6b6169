// Task control blocks, their threads, and the life of a task: creation, the task envelope,
// completion, release; the environment task.
//
// Pool: blocks are never freed. A released block goes to the pool with its thread still to be
// joined; the next allocation of that block joins the thread first, so a block is reused only
// after its former thread has ended. Task objects keep (block, Generation) and see the task gone
// once Generation moved on.
//
// Locking: see master_pkg.cc. The pool lock is a leaf: nothing else is taken, and no thread is
// joined, under it.
#include "rendezvous/task_control.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <climits>
#include <new>

#include "rendezvous/master_pkg.h"
#include "rendezvous/task_activation_pkg.h"
#include "rendezvous/tasking_interface.h"

namespace Task_Control {
namespace {

thread_local TCB_Type* t_self = nullptr;

std::mutex g_pool_lock;
TCB_Type* g_pool = nullptr;  // Guarded by g_pool_lock.

std::atomic<int> g_unjoined_threads{0};  // created, not yet joined; relaxed: a test figure
// Threads created whose block is not yet back in the pool. Incremented at creation, decremented
// (release) by the thread as its very last touch of the pool; read with acquire at the end.
std::atomic<int> g_threads_out{0};
std::atomic<int> g_fail_thread_in{0};  // test hook; relaxed: set by the test before creating
std::atomic<int> g_fail_block_in{0};   // test hook, likewise

// The test hooks: true when this is the creation that was asked to fail.
bool Hook_Fires(std::atomic<int>& countdown) noexcept {
  const int n = countdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  countdown.store(n - 1, std::memory_order_relaxed);
  return n == 1;
}

// Resets the per-task fields of a block taken from the pool (or new). Requires T's monitor
// lock held: a stale task object may still look at the block under it.
void Reset_Locked(TCB_Type* T, int num_entries) {
  T->Monitor.Queues.assign(static_cast<std::size_t>(num_entries), Entry_Queue{});
  T->Monitor.Callable = true;
  T->Monitor.Current_Select_Info = nullptr;
  T->Num_Entries = num_entries;
  T->Stop_Requested.store(false, std::memory_order_relaxed);  // relaxed: under the lock
  T->Accepted_Call.store(nullptr, std::memory_order_relaxed);
  T->Start_Word.store(kStart_Wait, std::memory_order_relaxed);
  T->Terminable_Hint = false;
}

void Join_Former_Thread(TCB_Type* T) noexcept {
  if (!T->Has_Thread) return;
  pthread_join(T->Thread, nullptr);
  T->Has_Thread = false;
  g_unjoined_threads.fetch_sub(1, std::memory_order_relaxed);
}

void Run_Body(TCB_Type* self) noexcept;

// The task envelope: the thread's whole life.
void* Task_Envelope(void* arg) {
  TCB_Type* self = static_cast<TCB_Type*>(arg);
  Set_Self(self);
  std::uint32_t start;
  while ((start = self->Start_Word.load(std::memory_order_acquire)) == kStart_Wait) {
    self->Waiter.Park();
  }
  if (start == kStart_Run) {
    Task_Waiter::Task_Started();
    Run_Body(self);
    Task_Waiter::Task_Ended();
    Release_TCB(self);
  }
  // kStart_Abandon: released by the master without ever running; the block is already released.
  Set_Self(nullptr);
  Recycle_TCB(self);
  g_threads_out.fetch_sub(1, std::memory_order_release);
  return nullptr;
}

// Completes every master the task's own code left open (its body was left by a stop signal or
// by code that did not use the thin layer). An error from a finalisation goes no further.
void Complete_Open_Masters(TCB_Type* self) noexcept {
  Master_Pkg::Master_Record* inner;
  while ((inner = self->Innermost_Submaster) != self->Master && inner != nullptr) {
    try {
      Master_Pkg::RTS_Finalize_And_Pop(inner);
    } catch (...) {
    }
    if (self->Innermost_Submaster == inner) break;  // not a master it can complete
  }
}

// Task completion with a completion status (the envelope's steps 2 and 3).
void Complete_Task(TCB_Type* self, Completion_Status_Enum status) noexcept {
  {
    std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
    self->Completion_Status = status;
  }
  Task_Activation_Pkg::Report_Activation(self, /*failed=*/true);  // no-op when reported
  Set_Uncallable_And_Purge(self);
  std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
  Master_Pkg::Remove_Terminated_Dependent(self);
  // From here on the master may be left and the task object gone: touch only the block.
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
  Complete_Task(self, status);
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
    throw errors::Program_Error("tasking operation on a thread that is no task");
  return t_self;
}

TCB_Type* Allocate_TCB(int num_entries) {
  if (Hook_Fires(g_fail_block_in))
    throw errors::Storage_Error("no memory for a task control block");
  TCB_Type* T = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_pool_lock);
    if (g_pool != nullptr) {
      T = g_pool;
      g_pool = T->Next_Free;
      T->Next_Free = nullptr;
    }
  }
  if (T == nullptr) {
    T = new (std::nothrow) TCB_Type;
    if (T == nullptr) throw errors::Storage_Error("no memory for a task control block");
  } else {
    Join_Former_Thread(T);
  }
  try {
    std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
    Reset_Locked(T, num_entries);
  } catch (const std::bad_alloc&) {
    Recycle_TCB(T);
    throw errors::Storage_Error("no memory for the entry queues of a task");
  }
  return T;
}

void Create_Thread(TCB_Type* T) {
  if (Hook_Fires(g_fail_thread_in)) throw errors::Storage_Error("no thread for a new task");
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw errors::Storage_Error("no thread for a new task");
  std::size_t stack = T->Storage_Size != 0 ? T->Storage_Size : kDefault_Storage_Size;
  if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
  int rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_create(&T->Thread, &attr, &Task_Envelope, T);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw errors::Storage_Error("no thread for a new task");
  T->Has_Thread = true;
  g_unjoined_threads.fetch_add(1, std::memory_order_relaxed);
  g_threads_out.fetch_add(1, std::memory_order_relaxed);
}

void Release_TCB(TCB_Type* T) noexcept {
  std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
  // relaxed: readers compare it under this same lock.
  T->Generation.store(T->Generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Recycle_TCB(TCB_Type* T) noexcept {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  T->Next_Free = g_pool;
  g_pool = T;
}

// Joins the threads of the blocks in the pool. The blocks with a thread are taken out of the
// pool while their threads are joined (no lock is held across the join), then put back.
int Join_Pool_Threads() noexcept {
  TCB_Type* joining = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_pool_lock);
    TCB_Type** link = &g_pool;
    while (TCB_Type* T = *link) {
      if (T->Has_Thread) {
        *link = T->Next_Free;
        T->Next_Free = joining;
        joining = T;
      } else {
        link = &T->Next_Free;
      }
    }
  }
  int joined = 0;
  while (TCB_Type* T = joining) {
    joining = T->Next_Free;
    Join_Former_Thread(T);
    Recycle_TCB(T);
    ++joined;
  }
  return joined;
}

void Abandon_Unactivated(TCB_Type* T) noexcept {
  {
    std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
    T->Monitor.Callable = false;
    T->Generation.store(T->Generation.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);  // relaxed: compared under this lock
  }
  // release: the thread reads the block's state only after seeing the word change.
  T->Start_Word.store(kStart_Abandon, std::memory_order_release);
  T->Waiter.Unpark();
}

void Request_Stop(TCB_Type* T, std::uint64_t generation) noexcept {
  {
    std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
    if (T->Generation.load(std::memory_order_relaxed) != generation) return;
    T->Monitor.Callable = false;
    T->Stop_Requested.store(true, std::memory_order_release);
  }
  // The block may be reused by now; an extra permit only makes a wait re-check its state.
  T->Waiter.Unpark();
}

void Testing_Fail_Thread_Creation(int n) noexcept {
  g_fail_thread_in.store(n, std::memory_order_relaxed);
}

void Testing_Fail_Block_Allocation(int n) noexcept {
  g_fail_block_in.store(n, std::memory_order_relaxed);
}

int Testing_Unjoined_Threads() noexcept {
  return g_unjoined_threads.load(std::memory_order_relaxed);
}

bool Testing_Is_In_Pool(const TCB_Type* T) noexcept {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  for (const TCB_Type* P = g_pool; P != nullptr; P = P->Next_Free) {
    if (P == T) return true;
  }
  return false;
}

int Testing_Join_Released_Threads() noexcept {
  return Join_Pool_Threads();
}

void Reap_Threads(bool all_tasks_gone) noexcept {
  // Every task has terminated: each thread is on its last steps into the pool, taking no lock
  // but the pool's, so this wait is short and bounded.
  if (all_tasks_gone) {
    while (g_threads_out.load(std::memory_order_acquire) > 0) sched_yield();
  }
  Join_Pool_Threads();
}

}  // namespace Task_Control

namespace Tasking_Interface {

using Task_Control::Current;

void Init_Environment_TCB() {
  if (Task_Control::Self() != nullptr) return;
  TCB_Type* env = Task_Control::Allocate_TCB(0);
  env->Is_Environment = true;
  {
    std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
    env->Status = Task_Status::Runnable;
    env->Master = nullptr;
    env->Innermost_Submaster = nullptr;
  }
  Task_Control::Set_Self(env);
  Master_Pkg::RTS_Init_Master(Master_Pkg::Default_Master(), /*Task_Body_Master=*/true);
}

void Finalize_Default_Master() {
  TCB_Type* env = Current();
  Master_Record* M = Master_Pkg::Default_Master();
  if (!M->Is_Open || M->Enclosing_Task != env) return;
  // Masters left open above the default one belong to scopes that an error with no handler
  // has abandoned: their tasks are not waited for.
  const bool abandoned_masters = env->Innermost_Submaster != M;
  Master_Pkg::Finalize_Master(M);
  Task_Control::Reap_Threads(/*all_tasks_gone=*/!abandoned_masters);
}

void RTS_Initialize_Task_With_Name(int Number_Of_Entries, Activation_List* Act_List,
                                   Master_Record* Master, Task_Code Code, void* Static_Link,
                                   Task_Obj_Header* Task_Obj_Address, int /*Priority*/,
                                   const bool* Elab_Bit, std::size_t Storage_Size,
                                   const char* Name) {
  TCB_Type* self = Current();
  if (Number_Of_Entries < 0) throw errors::Program_Error("negative number of entries");
  Master_Record* M = Master != nullptr ? Master : Master_Pkg::Default_Master();
  if (!M->Is_Open) throw errors::Program_Error("task created in a master that is not open");
  TCB_Type* T = Task_Control::Allocate_TCB(Number_Of_Entries);
  T->Code = Code;
  T->Static_Link = Static_Link;
  T->Task_Obj_Address = Task_Obj_Address;
  T->Storage_Size = Storage_Size;
  T->Name = Name;
  T->Elab_Bit = Elab_Bit;
  T->Call_In_Rendezvous = nullptr;
  T->Select_Being_Built = nullptr;
  T->Next_In_Activation = nullptr;
  T->Is_Environment = false;
  {
    std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
    T->Status = Task_Status::Unactivated;
    T->Completion_Status = Completion_Status_Enum::Not_Yet_Completed;
    T->Master = M;
    T->Innermost_Submaster = M;
    T->Counted_In_Master = false;
    T->Stop_Sent = false;
  }
  {
    std::lock_guard<std::mutex> lock(Task_Activation_Pkg::Activation_Lock());
    T->Activator = self;
    T->Activation = nullptr;
  }
  try {
    Task_Control::Create_Thread(T);
  } catch (...) {
    Task_Control::Release_TCB(T);
    Task_Control::Recycle_TCB(T);
    throw;
  }
  Task_Obj_Address->TCB = T;
  Task_Obj_Address->Generation = T->Generation.load(std::memory_order_relaxed);  // own block
  if (M->Enclosing_Task == self) {
    std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
    Master_Pkg::Add_Dependent(M, T);
  }
  if (Act_List->Tail == nullptr) {
    Act_List->Head = T;
  } else {
    Act_List->Tail->Next_In_Activation = T;
  }
  Act_List->Tail = T;
}

TCB_Type* Self() noexcept {
  return Task_Control::Self();
}

bool Is_Callable(const Task_Obj_Header* Task) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return false;
  std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
  return T->Generation.load(std::memory_order_relaxed) == Task->Generation && T->Monitor.Callable;
}

int Entry_Count(const Task_Obj_Header* Task, int Which_Entry) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return 0;
  std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
  if (T->Generation.load(std::memory_order_relaxed) != Task->Generation) return 0;
  if (Which_Entry < 1 || Which_Entry > T->Num_Entries) return 0;
  int n = 0;
  for (const ECD_Rec* c = T->Monitor.Queues[Which_Entry - 1].Head; c; c = c->Next_In_Queue) ++n;
  return n;
}

bool Is_Terminated(const Task_Obj_Header* Task) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return false;
  std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
  if (T->Generation.load(std::memory_order_relaxed) != Task->Generation) return true;
  std::lock_guard<std::mutex> master_lock(Master_Pkg::Master_Lock());
  return T->Status == Task_Status::Terminated;
}

}  // namespace Tasking_Interface
