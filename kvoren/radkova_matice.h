// RADKOVA_MATICE, the vector of 32-bit reals that carries its bounds, and POINTER, a copy of one in
// storage that the copy's maker provides.
//
// A `RADKOVA_MATICE` is a small value: the index range First .. Last (32-bit signed, fixed when the
// value is made; empty when Last < First) and the address of the element at First. It never owns
// its elements: it refers to storage that lives elsewhere (a row of the matrix, the vector, or the
// elements of a `POINTER`), so copying one copies the reference, not the elements. Indexing checks
// the bound and raises CONSTRAINT_ERROR outside First .. Last.
//
// A `POINTER` is null or refers to a copy of a `RADKOVA_MATICE`: its bounds and all its elements,
// the elements in the storage passed to `New_Copy`. The POINTER does not own that storage and
// knows nothing of where it comes from: whoever provides it keeps it alive as long as the POINTER
// is used (the worker's copies come from the program's arena, copy_arena.h). A POINTER moves but
// is not copied, so that one copy has one referent; a moved-from POINTER is null.
//
// Neither type blocks, locks or allocates. A value is handed between threads only under the
// synchronisation of the rendezvous that carries it.
//
// Memory ordering: none of its own.
#ifndef KVOREN_RADKOVA_MATICE_H_
#define KVOREN_RADKOVA_MATICE_H_

#include <cassert>
#include <cstdint>
#include <span>

namespace kvoren {

class RADKOVA_MATICE {
 public:
  // The empty vector 1 .. 0.
  RADKOVA_MATICE() noexcept = default;

  // The vector first .. last over the elements at `elements` (element First at elements[0]).
  // `elements` may be null only when the range is empty.
  RADKOVA_MATICE(std::int32_t first, std::int32_t last, float* elements)
      : elements_(elements), first_(first), last_(last) {
    assert(elements != nullptr || last < first);
  }

  std::int32_t First() const noexcept { return first_; }
  std::int32_t Last() const noexcept { return last_; }
  bool Is_Empty() const noexcept { return last_ < first_; }

  // Last - First + 1, or 0 for an empty vector; up to 2^32, hence 64 bits.
  std::int64_t Length() const noexcept {
    return Is_Empty() ? 0 : std::int64_t{last_} - std::int64_t{first_} + 1;
  }

  bool Has_Index(std::int32_t i) const noexcept { return first_ <= i && i <= last_; }

  // The element at index i; CONSTRAINT_ERROR unless First <= i <= Last.
  float& operator[](std::int32_t i) const {
    if (!Has_Index(i)) Raise_Index_Error(i);
    return elements_[std::int64_t{i} - first_];
  }

  // The element at First, then the others in index order; Length() of them.
  float* Elements() const noexcept { return elements_; }

 private:
  [[noreturn]] void Raise_Index_Error(std::int32_t i) const;

  float* elements_ = nullptr;
  std::int32_t first_ = 1;
  std::int32_t last_ = 0;
};

class POINTER {
 public:
  // Null.
  POINTER() noexcept = default;

  // A copy of `v`, its bounds and all its elements, with the elements in `storage`, which must
  // hold exactly v.Length() reals (CONSTRAINT_ERROR otherwise) and outlive the POINTER.
  static POINTER New_Copy(const RADKOVA_MATICE& v, std::span<float> storage);

  POINTER(POINTER&& other) noexcept : value_(other.value_), null_(other.null_) { other.Clear(); }
  POINTER& operator=(POINTER&& other) noexcept {
    value_ = other.value_;
    null_ = other.null_;
    if (&other != this) other.Clear();
    return *this;
  }
  POINTER(const POINTER&) = delete;
  POINTER& operator=(const POINTER&) = delete;

  bool Is_Null() const noexcept { return null_; }

  // The copy; CONSTRAINT_ERROR when null.
  const RADKOVA_MATICE& operator*() const {
    if (null_) Raise_Null_Error();
    return value_;
  }
  const RADKOVA_MATICE* operator->() const { return &**this; }

 private:
  explicit POINTER(const RADKOVA_MATICE& value) noexcept : value_(value), null_(false) {}
  void Clear() noexcept {
    value_ = RADKOVA_MATICE();
    null_ = true;
  }
  [[noreturn]] static void Raise_Null_Error();

  RADKOVA_MATICE value_;  // the copy's bounds over `storage`; the empty vector when null
  bool null_ = true;
};

}  // namespace kvoren

#endif  // KVOREN_RADKOVA_MATICE_H_
