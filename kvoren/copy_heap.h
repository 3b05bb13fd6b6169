// How the heap serves the workers' copies: the allocator's settings for the product program, and
// making resident ahead of time the storage that the next copies will take.
//
// The copies of the VYSLANA_HODNOTA rendezvous are made one worker after another while the
// caller is held, so every page fault and allocator system call inside them is on the program's
// critical path. Three things keep them out of it:
//
// `Tune_Heap_For_Copies()`, called once at program start before any thread exists, sets the
// allocator up so that the copies are cheap to make and lie one after another in one heap:
//   - one arena for every thread (M_ARENA_MAX 1). Otherwise each worker thread's first
//     allocation, which is its first copy, sets up an arena of its own: a fresh reservation of
//     address space, an mprotect per growth and faults on fresh pages, all while the caller
//     waits. The copies are made one at a time, so one arena is never contended for them; and the
//     copies of worker I + 1 follow those of worker I in that heap.
//   - freed storage is never given back to the system mid-run (M_TRIM_THRESHOLD -1): the copies
//     are freed together when the block is left, right before the process ends, and giving back
//     the heap's top would cost a system call per free.
//
// A `Heap_Step_For_Copies` object, alive while the main procedure hands out the rows, makes the
// heap grow in steps of 16 MiB (M_TOP_PAD): address space only, nothing is resident until
// touched; few copies pay for a growth, and the storage just beyond the last copy is mapped
// already when Prepare_Heap_Ahead touches it. The large step is only a preference: near a limit
// on the address space a growth of 16 MiB can fail where the storage asked for would fit, so a
// copy that fails is retried once after `Drop_Heap_Step` has set the allocator's default step
// back, and only a second failure is STORAGE_ERROR. The copies are the only allocations made
// while the rows are handed out, so no other allocation of the program meets the large step.
// The allocator of a sanitizer build ignores these settings; the program is correct either way.
//
// `Prepare_Heap_Ahead(v_1, v_2)`, called by a worker right after its copies have been made and
// the caller has resumed, keeps resident the storage that follows the later of its two copies:
// the allocator places the next workers' copies there. Each worker thus pays, on its own thread
// and outside any rendezvous, for the page faults of copies still to come, and a copy made inside
// a rendezvous finds its pages resident. Making pages resident never changes their contents (it is
// the fault a write would take, with nothing written), so it is harmless for storage that is free,
// belongs to another allocation, or lies where the guess was wrong; where the address space beyond
// is not mapped, or the system lacks the operation, nothing happens. Only a hint: no error, no
// allocation.
//
// Each page is made resident once, by one worker, a copy's worth at a time: a `Heap_Ahead` keeps
// the end of the storage claimed so far. A worker whose copies end less than kMin_Lead copies of
// their size before that end claims, by a compare-and-swap, the storage up to kMax_Lead copies
// beyond its own and makes the part not claimed before resident; the others find the lead there
// and make no system call. The steps are kept small because a step is a stretch of kernel work
// (a page costs about 2 us to make resident here) that holds up whatever waits for that CPU,
// such as a task woken to take the next call. Had every worker instead made the storage of the
// next few copies resident itself, the workers whose calls fall within the time that takes would
// walk the same pages at once, each page's table lock fought over by them and by the copies that
// fault meanwhile.
// A claimed end behind the copies (none yet, or another region's) is not used: the worker then
// starts from its own copies' end. One far beyond them would stop the making resident ahead;
// it arises only if the copies moved to lower addresses, which a growing heap does not do.
//
// No lock of its own (mallopt takes the allocator's lock briefly); nothing waits. Memory
// ordering: none of its own; the pages touched are not read or written by this unit, the claimed
// end only steers which worker makes which pages resident, and the flag that says whether the
// large step is in force only decides who resets it.
#ifndef KVOREN_COPY_HEAP_H_
#define KVOREN_COPY_HEAP_H_

#include <atomic>
#include <cstdint>

#include "kvoren/radkova_matice.h"

namespace kvoren {

// Sets the allocator up for the product program (see above). Call once, before any thread.
void Tune_Heap_For_Copies() noexcept;

// Sets the heap's growth step back to the allocator's default, from any thread. True when the
// step was the large one until now, so that a failed allocation is worth retrying; false when it
// was the default already.
bool Drop_Heap_Step() noexcept;

// The large growth step while the object lives (see above). One at a time; the main procedure's.
class Heap_Step_For_Copies {
 public:
  Heap_Step_For_Copies() noexcept;
  ~Heap_Step_For_Copies() { Drop_Heap_Step(); }
  Heap_Step_For_Copies(const Heap_Step_For_Copies&) = delete;
  Heap_Step_For_Copies& operator=(const Heap_Step_For_Copies&) = delete;
};

// The storage claimed for making resident ahead of one sequence of copies (see above). Any
// thread; lock-free. The program uses one for all its workers (Prepare_Heap_Ahead).
class Heap_Ahead {
 public:
  // The lead, in copies of the size just made: claim more once less than kMin_Lead is left, and
  // then up to kMax_Lead. In the product program at order 4000 a step of one copy gave the
  // shortest hand-out; steps of 4 and 12 copies were slower, and a lead of 3 to 8 copies made
  // no difference.
  static constexpr std::uintptr_t kMin_Lead = 4;
  static constexpr std::uintptr_t kMax_Lead = 5;

  // Makes resident, when the claimed lead is short, the storage beyond the later of the two
  // copies that no call has claimed, up to kMax_Lead copies of their size (see above). Empty
  // copies are skipped; nothing happens when both are empty.
  void Prepare(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept;

 private:
  // One past the last byte claimed. Relaxed: a hint; the compare-and-swap only keeps two
  // workers from claiming the same storage, and the pages are the kernel's to order.
  std::atomic<std::uintptr_t> claimed_end_{0};
};

// The program's Heap_Ahead::Prepare: one claimed end for every worker of the process.
void Prepare_Heap_Ahead(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept;

}  // namespace kvoren

#endif  // KVOREN_COPY_HEAP_H_
