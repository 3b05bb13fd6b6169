// Stack slabs: one mapping of kSlab_Slots slots, each a guard range (no access) below a stack of
// Stack_Bytes() bytes. The slot is the thread's from its creation until it is joined, so a
// thread's exit unmaps and advises nothing (no TLB shootdown per task); a joined thread's slot is
// reused with its pages still in place. A slab is unmapped when its last slot comes back, except
// one spare slab kept for the next creations.
//
// Guards: a slot's guard is made the first time the slot is handed out, once for the slab's
// whole life: a guard region (madvise MADV_GUARD_INSTALL), which marks the pages in the page
// tables and leaves the slab one map entry, when the kernel has them; otherwise an mprotect to
// no access, which splits the slab's map entry (two more per slot, as for a stack of its own)
// under the mmap lock for writing, and so stalls the page faults of the threads starting
// meanwhile, and uses up map entries (vm.max_map_count) at tens of thousands of tasks. Either
// way a touch of the guard kills the process.
//
// Locking: the stack lock is a leaf: nothing else is taken, and no memory is mapped or unmapped,
// under it.
#include "rendezvous/internal/task_stacks.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/testing_seam.h"

namespace rendezvous::Task_Stacks {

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

}  // namespace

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

namespace {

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

Lock_Pkg::Ranked_Mutex g_stack_lock{Lock_Pkg::Lock_Rank::Leaf};
// last given back to first; Guarded by g_stack_lock.
Stack_Slab* g_slabs_with_room TS_GUARDED_BY(g_stack_lock) = nullptr;
Stack_Slab* g_spare_slab TS_GUARDED_BY(g_stack_lock) = nullptr;  // Guarded by g_stack_lock.
int g_mapped_slabs TS_GUARDED_BY(g_stack_lock) = 0;              // Guarded by g_stack_lock.

// Requires g_stack_lock held.
void Link_Slab(Stack_Slab* S) noexcept TS_REQUIRES(g_stack_lock) {
  S->Prev = nullptr;
  S->Next = g_slabs_with_room;
  if (S->Next != nullptr) S->Next->Prev = S;
  g_slabs_with_room = S;
}

// Requires g_stack_lock held.
void Unlink_Slab(Stack_Slab* S) noexcept TS_REQUIRES(g_stack_lock) {
  if (S->Prev != nullptr) {
    S->Prev->Next = S->Next;
  } else {
    g_slabs_with_room = S->Next;
  }
  if (S->Next != nullptr) S->Next->Prev = S->Prev;
  S->Prev = S->Next = nullptr;
}

// Requires g_stack_lock held. A free slot, the most recently given back first; null if none.
Stack_Slot* Pop_Free_Slot() noexcept TS_REQUIRES(g_stack_lock) {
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

// Makes the kGuard_Bytes at `guard` fault on any touch. False when neither way works (no page
// table memory, or no map entry left for mprotect's split).
bool Make_Guard(char* guard) noexcept {
  if (g_guard_regions.load(std::memory_order_relaxed)) {
    if (::madvise(guard, kGuard_Bytes, MADV_GUARD_INSTALL) == 0) return true;
    if (errno == EINVAL) g_guard_regions.store(false, std::memory_order_relaxed);
  }
  return ::mprotect(guard, kGuard_Bytes, PROT_NONE) == 0;
}

}  // namespace

// Takes a slot back. The slab is unmapped when this was its last slot out and a spare slab is
// kept already.
void Give_Stack(Stack_Slot* slot) noexcept {
  Stack_Slab* unmap = nullptr;
  {
    Lock_Pkg::Lock_Guard lock(g_stack_lock);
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

// A stack slot for a new thread, its guard in place; null when no memory can be had.
Stack_Slot* Take_Stack() noexcept {
  Stack_Slot* slot;
  {
    Lock_Pkg::Lock_Guard lock(g_stack_lock);
    slot = Pop_Free_Slot();
  }
  if (slot == nullptr) {
    Stack_Slab* S = Map_Slab();
    if (S == nullptr) return nullptr;
    Lock_Pkg::Lock_Guard lock(g_stack_lock);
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

void* Stack_Base(const Stack_Slot* slot) noexcept {
  return slot->Guard + kGuard_Bytes;
}

#if defined(TASKING_TESTING_HOOKS)
void Testing_Use_Guard_Regions(bool use) noexcept {
  g_guard_regions.store(use, std::memory_order_relaxed);
}

bool Testing_Guard_Regions_Used() noexcept {
  return g_guard_regions.load(std::memory_order_relaxed);
}

int Testing_Stack_Slabs() noexcept {
  Lock_Pkg::Lock_Guard lock(g_stack_lock);
  return g_mapped_slabs;
}
#endif  // TASKING_TESTING_HOOKS

}  // namespace rendezvous::Task_Stacks
