#include "kvoren/copy_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace kvoren {
namespace {

constexpr int kHeap_Step = 16 << 20;
constexpr int kDefault_Heap_Step = 128 << 10;  // the allocator's own M_TOP_PAD
constexpr std::uintptr_t kPage = 4096;
// How many workers' copies ahead are made resident. Each worker adds only the last of them, so
// the copies of worker I were made resident by worker I - 3, three hand-outs earlier: slack for
// a caller much quicker than the page faults.
constexpr std::uintptr_t kWorkers_Ahead = 3;
// Per copy, beyond its elements: the allocator's chunk headers and the small record that holds
// the copy's bounds (POINTER's heap record), rounded up generously.
constexpr std::uintptr_t kCopy_Overhead = 128;

// Whether the large step is in force. Relaxed: it only decides who calls mallopt, which takes
// the allocator's own lock.
std::atomic<bool> g_large_step{false};

std::uintptr_t End_Of(const RADKOVA_MATICE& v) {
  return reinterpret_cast<std::uintptr_t>(v.Elements()) +
         static_cast<std::uintptr_t>(v.Length()) * sizeof(float);
}

}  // namespace

void Tune_Heap_For_Copies() noexcept {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, -1);
}

Heap_Step_For_Copies::Heap_Step_For_Copies() noexcept {
  g_large_step.store(mallopt(M_TOP_PAD, kHeap_Step) == 1, std::memory_order_relaxed);
}

bool Drop_Heap_Step() noexcept {
  if (!g_large_step.exchange(false, std::memory_order_relaxed)) return false;
  mallopt(M_TOP_PAD, kDefault_Heap_Step);
  return true;
}

void Prepare_Heap_Ahead(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept {
  if (v_1.Is_Empty() && v_2.Is_Empty()) return;
  const std::uintptr_t end =
      std::max(v_1.Is_Empty() ? 0 : End_Of(v_1), v_2.Is_Empty() ? 0 : End_Of(v_2));
  const auto span =
      static_cast<std::uintptr_t>(v_1.Length() + v_2.Length()) * sizeof(float) + 2 * kCopy_Overhead;
  // The page holding `end` is resident already: the copy ends in it.
  const std::uintptr_t from = (end + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (end + kWorkers_Ahead * span + kPage - 1) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from, (void)to;
#endif
}

}  // namespace kvoren
