// The storage of the product program's block: the matrix type MATICE, the size test that guards
// it, and uninitialised vectors of 32-bit reals.
//
// `Check_Block_Size(RAD)` tests, in 32-bit signed arithmetic, that one row (RAD x 4 bytes) and
// then the whole matrix (RAD x RAD x 4 bytes) do not exceed 2147483647 bytes, and raises
// CONSTRAINT_ERROR otherwise. An order of 0 or less makes every object of the block empty, of
// size 0. The largest order that passes is 23170 (23170 x 23170 x 4 = 2147395600); 23171 fails.
//
// A `MATICE` of order RAD owns RAD x RAD reals, rows 1 .. RAD one after another, each row's RAD
// elements contiguous, so that `Row(I)` is a RADKOVA_MATICE 1 .. RAD over the matrix's own storage
// (passed by reference, never copied). The elements are not initialised. The storage is obtained
// once, by the constructor, and released by the destructor; STORAGE_ERROR when it cannot be had.
//
// No lock, no blocking. Memory ordering: none of its own.
#ifndef KVOREN_MATICE_H_
#define KVOREN_MATICE_H_

#include <cstdint>
#include <memory>

#include "kvoren/radkova_matice.h"

namespace kvoren {

// CONSTRAINT_ERROR when a row or the matrix of order `rad` would exceed 2147483647 bytes.
void Check_Block_Size(std::int32_t rad);

// `count` uninitialised reals on the heap (null for 0). STORAGE_ERROR when they cannot be had.
std::unique_ptr<float[]> Reserve_Reals(std::int64_t count);

class MATICE {
 public:
  // Reserves the matrix of order `rad` (empty for rad <= 0). Does not test the size: the caller
  // has called Check_Block_Size. STORAGE_ERROR when the storage cannot be had.
  explicit MATICE(std::int32_t rad);

  std::int32_t Order() const noexcept { return rad_; }

  // Row i, indexed 1 .. RAD, over the matrix's storage. CONSTRAINT_ERROR unless 1 <= i <= RAD.
  RADKOVA_MATICE Row(std::int32_t i) const;

  // Makes the storage of rows first .. last (clipped to 1 .. RAD) resident ahead of their first
  // writes, in one system call instead of a page fault per page; values are not changed. Only a
  // hint: where the system declines, the pages are faulted in by the writes as before.
  void Prepare_Rows(std::int32_t first, std::int32_t last) const noexcept;
  // X(i)(j). CONSTRAINT_ERROR unless both lie in 1 .. RAD.
  float& operator()(std::int32_t i, std::int32_t j) const { return Row(i)[j]; }

 private:
  std::unique_ptr<float[]> elements_;
  std::int32_t rad_;  // max(order, 0)
};

}  // namespace kvoren

#endif  // KVOREN_MATICE_H_
