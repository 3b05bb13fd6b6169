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
// the caller has resumed, makes resident the storage that follows the later of its two copies,
// as much as the copies of the next three workers of the same sizes take: the allocator places
// those copies there. Each worker thus pays, on its own thread and outside any rendezvous, for
// the page faults of copies still to come, and a copy made inside a rendezvous finds its pages
// resident. Making pages resident never changes their contents (it is the fault a write would
// take, with nothing written), so it is harmless for storage that is free, belongs to another
// allocation, or lies where the guess was wrong; where the address space beyond is not mapped,
// or the system lacks the operation, nothing happens. Only a hint: no error, no allocation.
//
// No lock of its own (mallopt takes the allocator's lock briefly); nothing waits. Memory
// ordering: none of its own; the pages touched are not read or written by this unit, and the
// flag that says whether the large step is in force only decides who resets it.
#ifndef KVOREN_COPY_HEAP_H_
#define KVOREN_COPY_HEAP_H_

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

// Makes resident the storage beyond the later of the two copies (see above). Empty copies are
// skipped; nothing happens when both are empty.
void Prepare_Heap_Ahead(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept;

}  // namespace kvoren

#endif  // KVOREN_COPY_HEAP_H_
