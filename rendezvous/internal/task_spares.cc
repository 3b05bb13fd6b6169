// Spare threads of a batch: their count, hand-out and release.
//
// INV1 (under the spare lock): Ready is the length of Spares; Spares is empty and In_Flight
//       does not grow while the batch is not Open.
// A link makes a spare only while Ready + In_Flight < Want and In_Flight < Max_In_Flight: the
// number of spares a batch can leave unused is bounded (kMax_Ready and the links in flight), and
// at most kMax_Links link clones beside the creator.
//
// Locking: the spare lock is a leaf; spares are released (their start words stored and woken)
// after it is given up.
#include "rendezvous/internal/task_spares.h"

#include <atomic>
#include <mutex>

#include "rendezvous/internal/cpu_count.h"
#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/testing_seam.h"

namespace rendezvous::Task_Spares {

namespace {

Lock_Pkg::Ranked_Mutex g_spare_lock{Lock_Pkg::Lock_Rank::Leaf};
#if defined(TASKING_TESTING_HOOKS)
std::atomic<int> g_taken{0};           // test figure; relaxed
std::atomic<int> g_most_in_flight{0};  // test figure (links cloning at once); relaxed
#endif

// Releases a chain of spares (linked through Next_Free) that nobody will take. No lock held.
void Release_Chain(TCB_Type* chain) noexcept {
  while (chain != nullptr) {
    TCB_Type* next = chain->Next_Free;
    chain->Next_Free = nullptr;
    Task_Control::Abandon_Unactivated(chain);
    chain = next;
  }
}

int Want_For(int created) noexcept {
  const int want = created / kCreated_Per_Spare;
  return want < kMax_Ready ? want : kMax_Ready;
}

}  // namespace

TCB_Type* Note_Creation(Batch& B, const void* list, Link& stamp) noexcept {
  stamp = Link{};
  if (B.Filling != list) {
    Close(B);
    B.Filling = list;
  }
  if (++B.Created < kFirst_Spare_At) return nullptr;
  TCB_Type* spare = nullptr;
  {
    Lock_Pkg::Lock_Guard lock(g_spare_lock);
    if (!B.Opened) {
      const int others = Cpu_Count::Usable() - 1;  // the creator keeps one CPU
      if (others < 1) {
        B.Created = -(1 << 30);  // one CPU: no spares for this list at all
        return nullptr;
      }
      B.Opened = B.Open = true;
      B.Id += 1;
      B.Max_In_Flight = others < kMax_Links ? others : kMax_Links;
    }
    B.Want = Want_For(B.Created);
    if (B.Spares != nullptr) {
      spare = B.Spares;
      B.Spares = spare->Next_Free;
      spare->Next_Free = nullptr;
      B.Ready -= 1;
#if defined(TASKING_TESTING_HOOKS)
      g_taken.fetch_add(1, std::memory_order_relaxed);
#endif
    }
    stamp = Link{&B, B.Id};
  }
  return spare;
}

void Close(Batch& B) noexcept {
  B.Filling = nullptr;
  B.Created = 0;
  if (!B.Opened) return;
  B.Opened = false;
  TCB_Type* left;
  {
    Lock_Pkg::Lock_Guard lock(g_spare_lock);
    B.Open = false;
    left = B.Spares;
    B.Spares = nullptr;
    B.Ready = 0;
    B.Want = 0;
  }
  Release_Chain(left);
}

bool Begin_Spare(const Link& self) noexcept {
  Batch& B = *self.Of;
  Lock_Pkg::Lock_Guard lock(g_spare_lock);
  if (!B.Open || B.Id != self.Id) return false;
  if (B.Ready + B.In_Flight >= B.Want || B.In_Flight >= B.Max_In_Flight) return false;
  B.In_Flight += 1;
#if defined(TASKING_TESTING_HOOKS)
  if (B.In_Flight > g_most_in_flight.load(std::memory_order_relaxed)) {
    g_most_in_flight.store(B.In_Flight, std::memory_order_relaxed);
  }
#endif
  return true;
}

void End_Spare(const Link& self, TCB_Type* made) noexcept {
  Batch& B = *self.Of;
  {
    Lock_Pkg::Lock_Guard lock(g_spare_lock);
    B.In_Flight -= 1;
    if (made == nullptr) return;
    if (B.Open && B.Id == self.Id) {
      made->Next_Free = B.Spares;
      B.Spares = made;
      B.Ready += 1;
      return;
    }
  }
  Task_Control::Abandon_Unactivated(made);  // the batch has ended: nobody will take it
}

#if defined(TASKING_TESTING_HOOKS)
int Testing_Spares_Ready(const Batch& B) noexcept {
  Lock_Pkg::Lock_Guard lock(g_spare_lock);
  return B.Open ? B.Ready : 0;
}

int Testing_Spares_Taken() noexcept {
  return g_taken.load(std::memory_order_relaxed);
}

int Testing_Most_Links_At_Once() noexcept {
  return g_most_in_flight.exchange(0, std::memory_order_relaxed);
}
#endif  // TASKING_TESTING_HOOKS

}  // namespace rendezvous::Task_Spares
