#include "kvoren/radkova_matice.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "errors/errors.h"
#include "kvoren/copy_heap.h"

namespace kvoren {

void RADKOVA_MATICE::Raise_Index_Error(std::int32_t i) const {
  char message[96];
  std::snprintf(message, sizeof message, "index %d outside %d .. %d", static_cast<int>(i),
                static_cast<int>(first_), static_cast<int>(last_));
  throw errors::Constraint_Error(message);
}

void POINTER::Raise_Null_Error() {
  throw errors::Constraint_Error("null POINTER dereferenced");
}

POINTER POINTER::New_Copy(const RADKOVA_MATICE& v) {
  const std::int64_t length = v.Length();
  POINTER copy;
  // A second attempt only after the heap's large growth step has been dropped (copy_heap.h).
  for (bool retry = true;;) {
    try {
      if (copy.copy_ == nullptr) copy.copy_ = std::make_unique<Heap_Copy>();
      if (length != 0) {
        // For_overwrite: every element is written by the copy right after.
        copy.copy_->elements =
            std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(length));
      }
      break;
    } catch (const std::bad_alloc&) {
      if (!retry || !Drop_Heap_Step()) throw errors::Storage_Error();
      retry = false;
    }
  }
  std::copy_n(v.Elements(), length, copy.copy_->elements.get());
  copy.copy_->value = RADKOVA_MATICE(v.First(), v.Last(), copy.copy_->elements.get());
  return copy;
}

}  // namespace kvoren
