// Task_Spares: threads made ahead, on other CPUs, while a task creates a long list of tasks.
//
// What it offers: once a creating task has created kFirst_Spare_At tasks into one activation
// list, it opens a batch. From then on the threads made for that list (the creator's own and
// the spares) are links: first thing on its own thread, before it waits at its start word, a
// link makes threads (spares: control blocks with a fresh thread waiting at its start word)
// while the batch wants more and its own task is not started. A link that finds enough spares
// ready stops; when the creator has used them up it makes its next thread itself, which is a
// new link. Note_Creation hands the creator a ready spare in place of a
// clone of its own, so the clones of a long list run on several CPUs at once while the creator
// goes on; Close ends the batch, and the spares nobody took are released as unactivated tasks
// are (their threads end without running anything).
//
// What a task keeps: a spare's thread has run nothing but the layer's own start, so a task that
// gets one finds no thread-local object of an earlier body, and the thread's name, signal mask,
// affinity and scheduling are those it inherited: a spare is made by a thread of the same list,
// which inherited them from the creator and has run no code of the program. (A creator that
// changes its own signal mask or affinity between two creations of one list may see the later
// tasks of the list get the earlier settings.) A creation that fails still fails in the creator
// at that creation: the creator takes a spare or makes the thread itself, and a spare that
// cannot be made is simply not made.
//
// Threads: Note_Creation and Close act for the creating task; Begin_Spare and End_Spare for a
// link, on its own thread. The spare lock is a leaf held for a few field updates; Close
// releases the spares left after giving it up.
// Memory ordering: a spare is published under the spare lock, so its taker sees the block and
// the thread handle as its maker left them.
#ifndef RENDEZVOUS_INTERNAL_TASK_SPARES_H_
#define RENDEZVOUS_INTERNAL_TASK_SPARES_H_

#include <cstdint>

#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Task_Spares {

using Tasking_Types_Pkg::TCB_Type;

// A list grows spares from its kFirst_Spare_At-th task on: a short list (a small group) never
// opens a batch, so it pays nothing for spares it would not use. A batch wants one spare ready
// or being made for every kCreated_Per_Spare tasks created into the list so far (at most
// kMax_Ready), so the spares a list can leave unused are at most an eighth of its tasks.
inline constexpr int kFirst_Spare_At = 32;
inline constexpr int kCreated_Per_Spare = 8;
// At most this many spares wait at once: the most a batch can leave unused at its close.
inline constexpr int kMax_Ready = 64;
// At most this many links clone at once, beside the creator's own clones (and never more than
// the usable CPUs but the creator's). More links would clone faster on an idle machine, but the
// threads that many cloners made at once are, when other programs keep the CPUs busy, often left
// a whole time slice behind another thread on the CPU they are woken on, in every later round of
// wakes of the list.
inline constexpr int kMax_Links = 1;

// One creating task's batch, in its control block.
struct Batch {
  // The creator's own (its thread alone reads and writes them).
  const void* Filling = nullptr;  // the activation list being filled
  int Created = 0;                // tasks created into it so far
  bool Opened = false;            // the batch is open (as Open below, for the creator)
  // Guarded by the spare lock.
  std::uint64_t Id = 0;  // moves on at each open: a link of an earlier batch makes nothing
  bool Open = false;
  int Want = 0;                // spares wanted ready or being made
  int Ready = 0;               // spares on Spares
  int In_Flight = 0;           // spares being made
  int Max_In_Flight = 0;       // links making a spare at once (kMax_Links, fewer on few CPUs)
  TCB_Type* Spares = nullptr;  // linked through Next_Free
};

// What a thread made in a batch carries: the batch and its Id, or nothing.
struct Link {
  Batch* Of = nullptr;
  std::uint64_t Id = 0;
};

// The creator creates one more task into `list`. Returns a spare (a block with its thread
// waiting at its start word, taken out of the batch), or null: the creator makes the thread
// itself and gives it `stamp` (set here), so that it becomes a link when the batch is open. A
// new list ends the batch of the one before.
TCB_Type* Note_Creation(Batch& B, const void* list, Link& stamp) noexcept;

// Ends the batch (activation of its list, a master completed, the creator's end); does nothing
// when none is open.
void Close(Batch& B) noexcept;

// On a link's own thread, before its start wait: true when it is to make one more spare now
// (counted as being made), false when the batch wants none or has ended.
bool Begin_Spare(const Link& self) noexcept;
// The spare the link made (null: none could be made). Published, or released at once when the
// batch has ended meanwhile.
void End_Spare(const Link& self, TCB_Type* made) noexcept;

}  // namespace rendezvous::Task_Spares

#endif  // RENDEZVOUS_INTERNAL_TASK_SPARES_H_
