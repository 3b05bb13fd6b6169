#include "kvoren/matice.h"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <new>

#include "rendezvous/errors/errors.h"

namespace kvoren {
namespace {

constexpr std::int64_t kMax_Bytes = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kReal_Bytes = 4;

}  // namespace

void Check_Block_Size(std::int32_t rad) {
  // 64-bit products of non-negative factors: a 32-bit multiplication would overflow exactly when
  // its product exceeds kMax_Bytes, which is the failing case either way.
  const std::int64_t n = std::max<std::int32_t>(rad, 0);
  const std::int64_t row_bytes = n * kReal_Bytes;
  if (row_bytes > kMax_Bytes)
    throw rendezvous::errors::Constraint_Error("row larger than 2147483647 bytes");
  if (n * row_bytes > kMax_Bytes) {
    throw rendezvous::errors::Constraint_Error("matrix larger than 2147483647 bytes");
  }
}

std::unique_ptr<float[]> Reserve_Reals(std::int64_t count) {
  if (count <= 0) return nullptr;
  try {
    // For_overwrite: the pages stay untouched until the input fills them.
    return std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw rendezvous::errors::Storage_Error();
  }
}

MATICE::MATICE(std::int32_t rad) : rad_(std::max<std::int32_t>(rad, 0)) {
  elements_ = Reserve_Reals(std::int64_t{rad_} * rad_);
}

void MATICE::Prepare_Rows(std::int32_t first, std::int32_t last) const noexcept {
  first = std::max(first, 1);
  last = std::min(last, rad_);
  if (first > last) return;
  constexpr std::uintptr_t kPage = 4096;
  auto* const base = reinterpret_cast<unsigned char*>(elements_.get());
  // Whole pages inside the rows only: a page shared with a neighbour is left to its first write.
  const auto from = reinterpret_cast<std::uintptr_t>(base + std::int64_t{first - 1} * rad_ * 4);
  const auto to = reinterpret_cast<std::uintptr_t>(base + std::int64_t{last} * rad_ * 4);
  const std::uintptr_t a = (from + kPage - 1) & ~(kPage - 1), b = to & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
  if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#endif
}

RADKOVA_MATICE MATICE::Row(std::int32_t i) const {
  if (i < 1 || i > rad_) throw rendezvous::errors::Constraint_Error("row index outside 1 .. RAD");
  return RADKOVA_MATICE(1, rad_, elements_.get() + std::int64_t{i - 1} * rad_);
}

}  // namespace kvoren
