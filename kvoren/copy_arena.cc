#include "kvoren/copy_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rendezvous/errors/errors.h"

namespace kvoren {
namespace {

std::size_t Page_Size() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t Page_Up(std::size_t byte) {
  const std::size_t page = Page_Size();
  return (byte + page - 1) / page * page;
}

}  // namespace

Copy_Arena::Copy_Arena(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const std::size_t size = Page_Up(bytes);
  // Not MAP_NORESERVE: storage the system cannot commit is refused here, as STORAGE_ERROR at the
  // first take, instead of ending the program at a later page fault.
  void* const p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<unsigned char*>(p);
  size_ = size;
  // Small pages: the steps made resident ahead, and any fault a copy still takes, stay a few
  // pages of kernel work instead of clearing a huge page at once.
  madvise(base_, size_, MADV_NOHUGEPAGE);
}

Copy_Arena::~Copy_Arena() {
  if (base_ != nullptr) munmap(base_, size_);
}

// Loops only while another take moves the taken end meanwhile; a take that does not fit leaves
// the end where it was (INV1).
std::span<float> Copy_Arena::Take(std::int64_t count) {
  if (count <= 0) return {};
  const std::size_t bytes = Bytes_For(1, count);
  // relaxed: see the header's memory ordering.
  std::size_t at = taken_.load(std::memory_order_relaxed);
  do {
    if (bytes > size_ - at) throw rendezvous::errors::Storage_Error();
  } while (!taken_.compare_exchange_weak(at, at + bytes, std::memory_order_relaxed));
  return {reinterpret_cast<float*>(base_ + at), static_cast<std::size_t>(count)};
}

// Loops only while other workers move the resident end meanwhile without giving the lead; it
// ends once the lead is there or this worker's own claim has gone in (INV2: the claim only moves
// the end forward, to at most size_).
void Copy_Arena::Keep_Resident_Ahead(std::size_t step) noexcept {
  if (step == 0 || size_ == 0) return;
  // relaxed: see the header's memory ordering.
  const std::size_t taken = taken_.load(std::memory_order_relaxed);
  const std::size_t enough = std::min(taken + kMin_Lead * step, size_);
  const std::size_t to = std::min(Page_Up(taken + kMax_Lead * step), size_);
  std::size_t claimed = resident_.load(std::memory_order_relaxed);
  do {
    if (claimed >= enough) return;  // fast path: lead enough
  } while (!resident_.compare_exchange_weak(claimed, to, std::memory_order_relaxed));
  // Storage below the taken end is its takers' to fault in as they write it; the page holding
  // the taken end is resident already (the last copy ends in it).
  Make_Resident(std::max(claimed, Page_Up(taken)), to);
}

void Copy_Arena::Make_Resident(std::size_t from, std::size_t to) noexcept {
  if (from >= to || !can_populate_.load(std::memory_order_relaxed)) return;
#ifdef MADV_POPULATE_WRITE
  if (madvise(base_ + from, to - from, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) return;
#endif
  can_populate_.store(false, std::memory_order_relaxed);  // the kernel lacks it
}

}  // namespace kvoren
