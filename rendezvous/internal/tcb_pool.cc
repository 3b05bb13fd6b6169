// The pool of control blocks and the accounting of task threads.
//
// Locking: the pool lock is a leaf: nothing else is taken, and no thread is joined, under it.
// A block's monitor lock is taken (alone) to reset a block taken from the pool.
#include "rendezvous/internal/tcb_pool.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "rendezvous/errors/storage_reserve.h"
#include "rendezvous/internal/parker.h"
#include "rendezvous/internal/spin_policy.h"
#include "rendezvous/internal/testing_seam.h"

namespace rendezvous::TCB_Pool {

using namespace Tasking_Types_Pkg;

namespace {

// The pool of released blocks, a stack linked through Next_Free. A thread puts its block back
// with one compare-and-swap and no lock (thousands of tasks stopped at once end together);
// whoever takes blocks out, or walks the stack, holds g_pool_lock. With a single taker at a
// time no block leaves and comes back between a taker's read of the head and its swap, so the
// swap cannot mistake a changed stack for the one it read.
Lock_Pkg::Ranked_Mutex g_pool_lock{Lock_Pkg::Lock_Rank::Leaf};
std::atomic<TCB_Type*> g_pool{nullptr};

std::atomic<TCB_Type*> g_all_blocks{nullptr};  // every block ever made, newest first
std::atomic<int> g_unjoined_threads{0};        // created, not yet joined; relaxed: a test figure
// Threads created whose block is not yet back in the pool. Incremented at creation, decremented
// (release) by the thread as its very last touch of the pool; read with acquire at the end. The
// reaper sleeps on it (through Threads_Out_Parker()) after setting g_reaper_waiting; the thread
// whose decrement brings it to 0 then wakes it. Both sides use seq_cst for the pair (the count, the
// flag), so either the last thread sees the flag or the reaper sees the count at 0: no wake is
// lost.
std::atomic<std::uint32_t> g_threads_out{0};
// Never destroyed: a task thread may still give its block back while the process exits.
Parker_Pkg::Parker& Threads_Out_Parker() noexcept {
  alignas(Parker_Pkg::Parker) static unsigned char storage[sizeof(Parker_Pkg::Parker)];
  static Parker_Pkg::Parker* const parker = new (storage) Parker_Pkg::Parker;
  return *parker;
}
std::atomic<bool> g_reaper_waiting{false};
// Threads whose task has begun its completion and whose block is not yet back in the pool: the
// steps in between are bounded (no wait but for the leaf locks). Incremented by the thread
// before the completion makes the task uncallable or leaves its master, so whoever has seen
// either sees the increment too; decremented (release) with g_threads_out.
std::atomic<int> g_threads_ending{0};
std::atomic<int> g_fail_block_in{0};  // test hook; relaxed: set by the test before creating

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
TCB_Type* Pop_Pool_Locked() noexcept TS_REQUIRES(g_pool_lock) {
  TCB_Type* T = g_pool.load(std::memory_order_acquire);
  // acquire: pairs with the push that put T there; only pushes change the head meanwhile.
  while (T != nullptr && !g_pool.compare_exchange_weak(T, T->Next_Free, std::memory_order_acquire,
                                                       std::memory_order_acquire)) {
  }
  if (T != nullptr) T->Next_Free = nullptr;
  return T;
}

// Resets the per-task fields of a block taken from the pool (or new). Requires T's monitor
// lock held: a stale task object may still look at the block under it.
void Reset_Locked(TCB_Type* T, int num_entries) TS_REQUIRES(T->Monitor.Lock) {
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
    Task_Stacks::Give_Stack(B->Stack);  // the thread has ended: nothing runs on the slot any more
    B->Stack = nullptr;
  }
}

// Joins the threads of the blocks in the pool. The blocks with a thread are taken out of the
// pool while their threads are joined (no lock is held across the join), then put back.
int Join_Pool_Threads() noexcept {
  TCB_Type* joining = nullptr;
  {
    Lock_Pkg::Lock_Guard lock(g_pool_lock);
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

// Sleeps until every thread created is back in the pool (the last one wakes it).
void Wait_For_All_Threads_Back() noexcept {
  g_reaper_waiting.store(true, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t out = g_threads_out.load(std::memory_order_seq_cst);
    if (out == 0) break;
    Threads_Out_Parker().Park(g_threads_out, out);  // returns at once when the count moved
  }
  g_reaper_waiting.store(false, std::memory_order_relaxed);
}

// A new block, never freed. Straight from aligned_alloc: the aligned nothrow operator new throws
// and catches std::bad_alloc inside, and that throw cannot be made when memory has run out.
Task_Block* New_Block() {
  constexpr std::size_t kAlign = alignof(Task_Block);
  constexpr std::size_t kBytes = (sizeof(Task_Block) + kAlign - 1) / kAlign * kAlign;
  void* raw = std::aligned_alloc(kAlign, kBytes);
  if (raw == nullptr) errors::Raise_Storage_Error("no memory for a task control block");
  Task_Block* B = new (raw) Task_Block;
  // release: a reader of the list sees the block constructed. The link is never written again.
  TCB_Type* head = g_all_blocks.load(std::memory_order_relaxed);
  do {
    B->Next_Block = head;
  } while (!g_all_blocks.compare_exchange_weak(head, B, std::memory_order_release,
                                               std::memory_order_relaxed));
  return B;
}

}  // namespace

namespace {

TCB_Type* Allocate_Unplanted(int num_entries) {
  TCB_Type* T = nullptr;
  {
    Lock_Pkg::Lock_Guard lock(g_pool_lock);
    T = Pop_Pool_Locked();
  }
  if (T == nullptr) {
    T = New_Block();
  } else {
    Join_Former_Thread(T);
  }
  try {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    Reset_Locked(T, num_entries);
  } catch (const std::bad_alloc&) {
    Recycle_TCB(T);
    errors::Raise_Storage_Error("no memory for the entry queues of a task");
  }
  return T;
}

}  // namespace

TCB_Type* Allocate_TCB(int num_entries) {
  if (Testing_Seam::Fault_Fires(g_fail_block_in))
    throw errors::Storage_Error("no memory for a task control block");
  return Allocate_Unplanted(num_entries);
}

TCB_Type* Allocate_Spare_TCB() {
  return Allocate_Unplanted(0);
}

void Reuse_Spare(TCB_Type* T, int num_entries) {
  if (Testing_Seam::Fault_Fires(g_fail_block_in))
    throw errors::Storage_Error("no memory for a task control block");
  try {
    Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
    Reset_Locked(T, num_entries);
  } catch (const std::bad_alloc&) {
    errors::Raise_Storage_Error("no memory for the entry queues of a task");
  }
}

TCB_Type* First_Block() noexcept {
  return g_all_blocks.load(std::memory_order_acquire);
}

void Recycle_TCB(TCB_Type* T) noexcept {
  Push_Pool(T, T);
}

void Thread_Created(TCB_Type* T) noexcept {
  T->Has_Thread = true;
  g_unjoined_threads.fetch_add(1, std::memory_order_relaxed);
  g_threads_out.fetch_add(1, std::memory_order_relaxed);
}

void Thread_Ending() noexcept {
  // relaxed: the completion's own releases that follow (the purge, Master_Lock) publish it.
  g_threads_ending.fetch_add(1, std::memory_order_relaxed);
}

void Give_Back_From_Thread(TCB_Type* self, bool ended_a_task) noexcept {
  Recycle_TCB(self);
  if (ended_a_task) g_threads_ending.fetch_sub(1, std::memory_order_release);
  if (g_threads_out.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      g_reaper_waiting.load(std::memory_order_seq_cst)) {
    Threads_Out_Parker().Wake_All(g_threads_out);
  }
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

#if defined(TASKING_TESTING_HOOKS)
void Testing_Fail_Block_Allocation(int n) noexcept {
  g_fail_block_in.store(n, std::memory_order_relaxed);
}

int Testing_Unjoined_Threads() noexcept {
  return g_unjoined_threads.load(std::memory_order_relaxed);
}

bool Testing_Is_In_Pool(const TCB_Type* T) noexcept {
  Lock_Pkg::Lock_Guard lock(g_pool_lock);
  for (const TCB_Type* P = g_pool.load(std::memory_order_acquire); P != nullptr; P = P->Next_Free) {
    if (P == T) return true;
  }
  return false;
}

int Testing_Join_Released_Threads() noexcept {
  return Join_Pool_Threads();
}
#endif  // TASKING_TESTING_HOOKS

}  // namespace rendezvous::TCB_Pool
