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
// Per copy, beyond its elements: the allocator's chunk headers, the small record that holds the
// copy's bounds (POINTER's heap record) and a share of the worker thread's first allocation (its
// cache of small chunks, some 600 bytes), rounded up.
constexpr std::uintptr_t kCopy_Overhead = 512;

// Whether the large step is in force. Relaxed: it only decides who calls mallopt, which takes
// the allocator's own lock.
std::atomic<bool> g_large_step{false};

std::uintptr_t End_Of(const RADKOVA_MATICE& v) {
  return reinterpret_cast<std::uintptr_t>(v.Elements()) +
         static_cast<std::uintptr_t>(v.Length()) * sizeof(float);
}

std::uintptr_t Page_Up(std::uintptr_t byte) {
  return (byte + kPage - 1) & ~(kPage - 1);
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

// Loops only while other workers move the claimed end meanwhile without giving these copies
// their lead; it ends once the lead is there or this worker's own claim has gone in.
void Heap_Ahead::Prepare(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept {
  if (v_1.Is_Empty() && v_2.Is_Empty()) return;
  const std::uintptr_t end =
      std::max(v_1.Is_Empty() ? 0 : End_Of(v_1), v_2.Is_Empty() ? 0 : End_Of(v_2));
  const auto span =
      static_cast<std::uintptr_t>(v_1.Length() + v_2.Length()) * sizeof(float) + 2 * kCopy_Overhead;
  const std::uintptr_t to = Page_Up(end + kMax_Lead * span);
  // relaxed: see claimed_end_.
  std::uintptr_t claimed = claimed_end_.load(std::memory_order_relaxed);
  do {
    if (claimed >= end + kMin_Lead * span) return;  // fast path: lead enough
  } while (!claimed_end_.compare_exchange_weak(claimed, to, std::memory_order_relaxed));
  // A claim behind these copies' end is another region's (or none yet): start at the end. The
  // page holding `end` is resident already: the copy ends in it.
  const std::uintptr_t from = claimed > end ? claimed : Page_Up(end);
#ifdef MADV_POPULATE_WRITE
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
#endif
}

void Prepare_Heap_Ahead(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) noexcept {
  static Heap_Ahead program_copies;
  program_copies.Prepare(v_1, v_2);
}

}  // namespace kvoren
