// Task control blocks, their threads, and the life of a task: creation, the task envelope,
// completion, release; the environment task.
//
// Pool: blocks are never freed. A released block goes to the pool with its thread still to be
// joined; the next allocation of that block joins the thread first, so a block is reused only
// after its former thread has ended. Task objects keep (block, Generation) and see the task gone
// once Generation moved on.
//
// Stacks: a thread with the default stack runs on a slot of a stack slab, one mapping of
// kSlab_Slots slots, each a guard range (no access) below a stack of kDefault_Storage_Size bytes
// for the task plus what the thread library keeps at the top of a stack it is given (the static
// thread-local storage and the thread's descriptor). The slot is the thread's from its creation
// until it is joined, so a thread's exit unmaps and advises nothing (no TLB shootdown per task);
// a joined thread's slot is reused with its pages still in place. A slab is unmapped when its
// last slot comes back, except one spare slab kept for the next creations. A slot's guard is
// made the first time the slot is handed out, once for the slab's whole life: a guard region
// (madvise MADV_GUARD_INSTALL), which marks the pages in the page tables and leaves the slab
// one map entry, when the kernel has them; otherwise an mprotect to no access, which splits
// the slab's map entry (two more per slot, as for a stack of its own) under the mmap lock for
// writing, and so stalls the page faults of the threads starting meanwhile. Either way a touch
// of the guard kills the process. With guard regions 23,170 live tasks leave the process a few
// dozen map entries in all, against some 46,000 with mprotect (the default limit,
// vm.max_map_count, is 65,530). Other stack sizes are left to the thread library.
//
// Locking: see master_pkg.cc. The pool lock and the stack lock are leaves: nothing else is
// taken, and no thread is joined and no memory mapped or unmapped, under them.
#include "rendezvous/task_control.h"

#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <thread>

#include "rendezvous/futex.h"
#include "rendezvous/master_pkg.h"
#include "rendezvous/spin_policy.h"
#include "rendezvous/task_activation_pkg.h"
#include "rendezvous/tasking_interface.h"

namespace Task_Control {

namespace {

constexpr std::size_t kGuard_Bytes = 16 * 1024;      // a few frames' worth, never touched
constexpr std::size_t kTop_Spare_Bytes = 16 * 1024;  // thread descriptor, alignment, surplus
constexpr int kSlab_Slots = 64;                      // about 18 MiB of address space per mapping

// Guard regions: pages that fault on any touch, kept in the page tables (kernel 6.13 and later);
// older kernels answer EINVAL.
#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

// Whether guards are still tried as guard regions: cleared for good by the first EINVAL (or by
// the test hook). relaxed: a hint; either way of making a guard is sound.
std::atomic<bool> g_guard_regions{true};

struct Stack_Slab;

// The static thread-local storage of every module loaded at start: the thread library puts it
// at the top of a stack it is given. (A sanitizer's runtime keeps most of a megabyte there.)
int Add_Tls_Segment(dl_phdr_info* info, std::size_t, void* total) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_TLS) {
      *static_cast<std::size_t*>(total) += segment.p_memsz + segment.p_align;
    }
  }
  return 0;
}

// The bytes of a slot's stack: the task's kDefault_Storage_Size above what the thread library
// keeps at the top, in whole pages.
std::size_t Stack_Bytes() noexcept {
  static const std::size_t bytes = [] {
    std::size_t tls = 0;
    dl_iterate_phdr(&Add_Tls_Segment, &tls);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t want = kDefault_Storage_Size + tls + kTop_Spare_Bytes;
    return (want + page - 1) / page * page;
  }();
  return bytes;
}

std::size_t Slot_Bytes() noexcept {
  return kGuard_Bytes + Stack_Bytes();
}

}  // namespace

// One stack of a slab. Belongs to the thread created on it until that thread is joined;
// free slots are Guarded by g_stack_lock.
struct Stack_Slot {
  Stack_Slab* Slab = nullptr;
  Stack_Slot* Next_Free = nullptr;
  char* Guard = nullptr;  // the slot's lowest address; its stack begins kGuard_Bytes above
  bool Guarded = false;   // the guard is inaccessible (set once, by the slot's first taker)
};

namespace {

// INV1: Free_Count is the number of slots on Free; a slab is on g_slabs_with_room exactly when
//       Free_Count > 0; g_spare_slab, when set, is a slab with every slot free.
struct Stack_Slab {
  char* Base = nullptr;
  std::size_t Bytes = 0;
  int Slots = 0;
  int Free_Count = 0;          // Guarded by g_stack_lock.
  Stack_Slot* Free = nullptr;  // Guarded by g_stack_lock.
  Stack_Slab* Prev = nullptr;  // in g_slabs_with_room; Guarded by g_stack_lock.
  Stack_Slab* Next = nullptr;  // Guarded by g_stack_lock.
  Stack_Slot Slot[kSlab_Slots];
};

std::mutex g_stack_lock;
Stack_Slab* g_slabs_with_room = nullptr;  // last given back to first; Guarded by g_stack_lock.
Stack_Slab* g_spare_slab = nullptr;       // Guarded by g_stack_lock.
int g_mapped_slabs = 0;                   // Guarded by g_stack_lock.

// Requires g_stack_lock held.
void Link_Slab(Stack_Slab* S) noexcept {
  S->Prev = nullptr;
  S->Next = g_slabs_with_room;
  if (S->Next != nullptr) S->Next->Prev = S;
  g_slabs_with_room = S;
}

// Requires g_stack_lock held.
void Unlink_Slab(Stack_Slab* S) noexcept {
  if (S->Prev != nullptr) {
    S->Prev->Next = S->Next;
  } else {
    g_slabs_with_room = S->Next;
  }
  if (S->Next != nullptr) S->Next->Prev = S->Prev;
  S->Prev = S->Next = nullptr;
}

// Requires g_stack_lock held. A free slot, the most recently given back first; null if none.
Stack_Slot* Pop_Free_Slot() noexcept {
  Stack_Slab* S = g_slabs_with_room;
  if (S == nullptr) return nullptr;
  if (S == g_spare_slab) g_spare_slab = nullptr;
  Stack_Slot* slot = S->Free;
  S->Free = slot->Next_Free;
  slot->Next_Free = nullptr;
  if (--S->Free_Count == 0) Unlink_Slab(S);  // restores INV1
  return slot;
}

// A new slab with every slot free, or null when no mapping can be had. Near the address-space
// limit a slab of one slot is tried, so the last stacks that fit are still given.
Stack_Slab* Map_Slab() noexcept {
  auto* S = new (std::nothrow) Stack_Slab;
  if (S == nullptr) return nullptr;
  for (int slots : {kSlab_Slots, 1}) {
    const std::size_t bytes = Slot_Bytes() * static_cast<std::size_t>(slots);
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) continue;
    // The slab is one large mapping (for good, with guard regions): keep huge pages out of it,
    // so that a stack costs only the pages it touches.
    ::madvise(base, bytes, MADV_NOHUGEPAGE);
    S->Base = static_cast<char*>(base);
    S->Bytes = bytes;
    S->Slots = S->Free_Count = slots;
    for (int i = slots - 1; i >= 0; --i) {  // slot 0 is handed out first
      S->Slot[i].Slab = S;
      S->Slot[i].Guard = S->Base + Slot_Bytes() * static_cast<std::size_t>(i);
      S->Slot[i].Next_Free = S->Free;
      S->Free = &S->Slot[i];
    }
    return S;
  }
  delete S;
  return nullptr;
}

// Takes a slot back. The slab is unmapped when this was its last slot out and a spare slab is
// kept already.
void Give_Stack(Stack_Slot* slot) noexcept {
  Stack_Slab* unmap = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_stack_lock);
    Stack_Slab* S = slot->Slab;
    slot->Next_Free = S->Free;
    S->Free = slot;
    if (S->Free_Count++ == 0) Link_Slab(S);
    if (S->Free_Count == S->Slots) {
      if (g_spare_slab == nullptr) {
        g_spare_slab = S;
      } else if (g_spare_slab != S) {
        Unlink_Slab(S);  // restores INV1: its slots leave with it
        g_mapped_slabs -= 1;
        unmap = S;
      }
    }
  }
  if (unmap != nullptr) {
    ::munmap(unmap->Base, unmap->Bytes);
    delete unmap;
  }
}

// Makes the kGuard_Bytes at `guard` fault on any touch. False when neither way works (no page
// table memory, or no map entry left for mprotect's split).
bool Make_Guard(char* guard) noexcept {
  if (g_guard_regions.load(std::memory_order_relaxed)) {
    if (::madvise(guard, kGuard_Bytes, MADV_GUARD_INSTALL) == 0) return true;
    if (errno == EINVAL) g_guard_regions.store(false, std::memory_order_relaxed);
  }
  return ::mprotect(guard, kGuard_Bytes, PROT_NONE) == 0;
}

// A stack slot for a new thread, its guard in place; null when no memory can be had.
Stack_Slot* Take_Stack() noexcept {
  Stack_Slot* slot;
  {
    std::lock_guard<std::mutex> lock(g_stack_lock);
    slot = Pop_Free_Slot();
  }
  if (slot == nullptr) {
    Stack_Slab* S = Map_Slab();
    if (S == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_stack_lock);
    Link_Slab(S);
    g_mapped_slabs += 1;
    slot = Pop_Free_Slot();
  }
  if (!slot->Guarded) {
    if (!Make_Guard(slot->Guard)) {
      Give_Stack(slot);
      return nullptr;
    }
    slot->Guarded = true;
  }
  return slot;
}

thread_local TCB_Type* t_self = nullptr;

// The pool of released blocks, a stack linked through Next_Free. A thread puts its block back
// with one compare-and-swap and no lock (thousands of tasks stopped at once end together);
// whoever takes blocks out, or walks the stack, holds g_pool_lock. With a single taker at a
// time no block leaves and comes back between a taker's read of the head and its swap, so the
// swap cannot mistake a changed stack for the one it read.
std::mutex g_pool_lock;
std::atomic<TCB_Type*> g_pool{nullptr};

std::atomic<int> g_unjoined_threads{0};  // created, not yet joined; relaxed: a test figure
// Threads created whose block is not yet back in the pool. Incremented at creation, decremented
// (release) by the thread as its very last touch of the pool; read with acquire at the end. The
// reaper sleeps on it (a futex word) after setting g_reaper_waiting; the thread whose decrement
// brings it to 0 then wakes it. Both sides use seq_cst for the pair (the count, the flag), so
// either the last thread sees the flag or the reaper sees the count at 0: no wake is lost.
std::atomic<std::uint32_t> g_threads_out{0};
std::atomic<bool> g_reaper_waiting{false};
// Threads whose task has begun its completion and whose block is not yet back in the pool: the
// steps in between are bounded (no wait but for the leaf locks). Incremented by the thread
// before the completion makes the task uncallable or leaves its master, so whoever has seen
// either sees the increment too; decremented (release) with g_threads_out.
std::atomic<int> g_threads_ending{0};
std::atomic<int> g_fail_thread_in{0};  // test hook; relaxed: set by the test before creating
std::atomic<int> g_fail_block_in{0};   // test hook, likewise

// Pushes the chain first .. last (linked through Next_Free) onto the pool. No lock.
void Push_Pool(TCB_Type* first, TCB_Type* last) noexcept {
  TCB_Type* head = g_pool.load(std::memory_order_relaxed);
  do {
    last->Next_Free = head;
    // release: a taker sees the blocks as their last holder left them.
  } while (!g_pool.compare_exchange_weak(head, first, std::memory_order_release,
                                         std::memory_order_relaxed));
}

// The block on top of the pool, taken out; null when the pool is empty. Requires g_pool_lock
// held (the only taker).
TCB_Type* Pop_Pool_Locked() noexcept {
  TCB_Type* T = g_pool.load(std::memory_order_acquire);
  // acquire: pairs with the push that put T there; only pushes change the head meanwhile.
  while (T != nullptr && !g_pool.compare_exchange_weak(T, T->Next_Free, std::memory_order_acquire,
                                                       std::memory_order_acquire)) {
  }
  if (T != nullptr) T->Next_Free = nullptr;
  return T;
}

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
  Task_Block* B = Block_Of(T);
  if (B->Stack != nullptr) {
    Give_Stack(B->Stack);  // the thread has ended: nothing runs on the slot any more
    B->Stack = nullptr;
  }
}

// A new thread's wait to be started is long (until its list is activated) and certain to
// sleep, so it does not spin, and it is not counted among the sleepers of the spin policy
// (a task is counted as running only once its thread has been started). With
// the futex backend it sleeps on the start word itself; a wake that finds nobody asleep costs one
// system call, and a stale one (the block reused meanwhile) makes the new thread look at its word
// again. With the condition-variable backend it parks on its waiter like every other wait.
void Wait_At_Start_Word(TCB_Type* self) noexcept {
#if defined(TASKING_WAITER_CONDVAR)
  self->Waiter.Park();
#else
  Tasking_Futex::Futex_Wait(&self->Start_Word, kStart_Wait);
#endif
}

// After the store of the start word.
void Wake_At_Start_Word(TCB_Type* T) noexcept {
#if defined(TASKING_WAITER_CONDVAR)
  T->Waiter.Unpark();
#else
  Tasking_Futex::Futex_Wake(&T->Start_Word, 1);
#endif
}

void Run_Body(TCB_Type* self) noexcept;

// The task envelope: the thread's whole life.
void* Task_Envelope(void* arg) {
  TCB_Type* self = static_cast<TCB_Type*>(arg);
  Set_Self(self);
  std::uint32_t start;
  while ((start = self->Start_Word.load(std::memory_order_acquire)) == kStart_Wait) {
    Wait_At_Start_Word(self);
  }
  if (start == kStart_Run) {
    Spin_Policy::Task_Started();
    Task_Activation_Pkg::Start_Own_Share(self);  // the rest of its list, before the body
    Run_Body(self);
    Spin_Policy::Task_Ended();
    Release_TCB(self);
  }
  // kStart_Abandon: released by the master without ever running; the block is already released.
  Set_Self(nullptr);
  Recycle_TCB(self);
  if (start == kStart_Run) g_threads_ending.fetch_sub(1, std::memory_order_release);
  if (g_threads_out.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      g_reaper_waiting.load(std::memory_order_seq_cst)) {
    Tasking_Futex::Futex_Wake(&g_threads_out, INT_MAX);
  }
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

// Task completion with a completion status (the envelope's steps 2 and 3). The status is
// stored in the same hold of Master_Lock as the master is left: nothing reads it in between,
// and thousands of tasks stopped at once then queue once each for the lock, not twice.
void Complete_Task(TCB_Type* self, Completion_Status_Enum status) noexcept {
  Task_Activation_Pkg::Report_Activation(self, /*failed=*/true);  // no-op when reported
  Set_Uncallable_And_Purge(self);
  std::lock_guard<std::mutex> lock(Master_Pkg::Master_Lock());
  self->Completion_Status = status;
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
  // relaxed: the completion's own releases below (the purge, Master_Lock) publish it.
  g_threads_ending.fetch_add(1, std::memory_order_relaxed);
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
    T = Pop_Pool_Locked();
  }
  if (T == nullptr) {
    T = new (std::nothrow) Task_Block;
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
  Task_Block* B = Block_Of(T);
  int rc;
  if (T->Storage_Size == 0 || T->Storage_Size == kDefault_Storage_Size) {
    B->Stack = Take_Stack();
    rc = B->Stack == nullptr
             ? ENOMEM
             : pthread_attr_setstack(&attr, B->Stack->Guard + kGuard_Bytes, Stack_Bytes());
  } else {
    // The thread library takes its top share out of the size it is asked for: ask for more,
    // so that the task has its Storage_Size, as on a slot.
    std::size_t stack = T->Storage_Size + (Stack_Bytes() - kDefault_Storage_Size);
    if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    rc = pthread_attr_setstacksize(&attr, stack);
  }
  if (rc == 0) rc = pthread_create(&T->Thread, &attr, &Task_Envelope, T);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (B->Stack != nullptr) Give_Stack(B->Stack);  // no thread ever ran on it
    B->Stack = nullptr;
    throw errors::Storage_Error("no thread for a new task");
  }
  T->Has_Thread = true;
  g_unjoined_threads.fetch_add(1, std::memory_order_relaxed);
  g_threads_out.fetch_add(1, std::memory_order_relaxed);
}

void Start_Thread(TCB_Type* T) noexcept {
  // release: the task reads its block, its object and its context after seeing the word.
  T->Start_Word.store(kStart_Run, std::memory_order_release);
  Wake_At_Start_Word(T);
}

void Release_TCB(TCB_Type* T) noexcept {
  std::lock_guard<Tasking_Types_Pkg::Monitor_Lock> lock(T->Monitor.Lock);
  // relaxed: readers compare it under this same lock.
  T->Generation.store(T->Generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Recycle_TCB(TCB_Type* T) noexcept {
  Push_Pool(T, T);
}

// Joins the threads of the blocks in the pool. The blocks with a thread are taken out of the
// pool while their threads are joined (no lock is held across the join), then put back.
int Join_Pool_Threads() noexcept {
  TCB_Type* joining = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_pool_lock);
    // acquire: pairs with the pushes' release, as a pop does.
    TCB_Type* T = g_pool.exchange(nullptr, std::memory_order_acquire);
    TCB_Type* kept = nullptr;
    TCB_Type* kept_last = nullptr;
    while (T != nullptr) {
      TCB_Type* next = T->Next_Free;
      TCB_Type*& list = T->Has_Thread ? joining : kept;
      if (&list == &kept && kept == nullptr) kept_last = T;
      T->Next_Free = list;
      list = T;
      T = next;
    }
    if (kept != nullptr) Push_Pool(kept, kept_last);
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
  Wake_At_Start_Word(T);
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
  for (const TCB_Type* P = g_pool.load(std::memory_order_acquire); P != nullptr; P = P->Next_Free) {
    if (P == T) return true;
  }
  return false;
}

int Testing_Join_Released_Threads() noexcept {
  return Join_Pool_Threads();
}

void Testing_Use_Guard_Regions(bool use) noexcept {
  g_guard_regions.store(use, std::memory_order_relaxed);
}

bool Testing_Guard_Regions_Used() noexcept {
  return g_guard_regions.load(std::memory_order_relaxed);
}

int Testing_Stack_Slabs() noexcept {
  std::lock_guard<std::mutex> lock(g_stack_lock);
  return g_mapped_slabs;
}

// Sleeps until every thread created is back in the pool (the last one wakes it).
void Wait_For_All_Threads_Back() noexcept {
  g_reaper_waiting.store(true, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t out = g_threads_out.load(std::memory_order_seq_cst);
    if (out == 0) break;
    Tasking_Futex::Futex_Wait(&g_threads_out, out);  // returns at once when the count moved
  }
  g_reaper_waiting.store(false, std::memory_order_relaxed);
}

void Reap_Threads(bool all_tasks_gone) noexcept {
  // Every task has terminated: each thread is on its last steps into the pool, taking no lock
  // but the pool's, so this wait is short and bounded. Otherwise (scopes abandoned by an error,
  // tasks that may wait forever) the wait lasts until no task but this one is still running
  // and none is between its completion and the pool: a task that was finishing its last steps
  // when the error came (one whose end the caller has already seen, or one just released from
  // its last rendezvous) is then joined too, however the threads were scheduled, while tasks
  // asleep in a wait are left as they are. That wait has a time bound as well, since an
  // abandoned scope may have left a lock held on this thread's stack that a running task
  // needs; a thread not yet back is then left unjoined. It looks every kReap_Look and sleeps in
  // between, so that the tasks it waits for have the CPU.
  if (all_tasks_gone) {
    Wait_For_All_Threads_Back();
  } else {
    // The running tasks first, then those ending: a task counts itself as ending before it
    // stops counting as running, so a task between the two is seen by one look or the other
    // (read the other way round, one that ended its body between the two reads was missed and
    // its thread left unjoined).
    constexpr auto kReap_Look = std::chrono::microseconds(100);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
      const bool running = Spin_Policy::Runnable_Tasks_Acquire() > 1;
      if (!running && g_threads_ending.load(std::memory_order_acquire) == 0) break;
      if (std::chrono::steady_clock::now() >= give_up) break;
      std::this_thread::sleep_for(kReap_Look);
    }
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
