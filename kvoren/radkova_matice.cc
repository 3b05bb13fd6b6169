/*
 * Raises the errors of the checked accesses out of line, and copies a vector's elements into the
 * storage behind a POINTER.
 */
#include "kvoren/radkova_matice.h"

#include <algorithm>
#include <cstdio>

#include "rendezvous/errors/errors.h"

namespace kvoren {

void RADKOVA_MATICE::Raise_Index_Error(std::int32_t i) const {
  // The longest text, with three 11-character numbers, takes 53 bytes including its terminator.
  char message[96];
  std::snprintf(message, sizeof message, "index %d outside %d .. %d", static_cast<int>(i),
                static_cast<int>(first_), static_cast<int>(last_));
  throw rendezvous::errors::Constraint_Error(message);
}

void POINTER::Raise_Null_Error() {
  throw rendezvous::errors::Constraint_Error("null POINTER dereferenced");
}

POINTER POINTER::New_Copy(const RADKOVA_MATICE& v, std::span<float> storage) {
  const std::int64_t length = v.Length();
  if (std::ssize(storage) != length) {
    throw rendezvous::errors::Constraint_Error("storage for a copy not of the vector's length");
  }
  std::copy_n(v.Elements(), length, storage.data());
  // An empty v, such as 1 .. 0, keeps its bounds but refers to no storage.
  return POINTER(RADKOVA_MATICE(v.First(), v.Last(), length == 0 ? nullptr : storage.data()));
}

}  // namespace kvoren
