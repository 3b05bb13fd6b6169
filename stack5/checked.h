// Checked storage for the stack server: an integer constrained to a range and an array indexed by
// a range, both raising CONSTRAINT_ERROR on a value or index outside their bounds.
//
//   Constrained<0, 20> SP;      // 0 .. 20, starts at the lower bound
//   SP = SP + 1;                // checked: CONSTRAINT_ERROR when the result leaves 0 .. 20
//   Indexed<char, 1, 100> S;    // S(1) .. S(100)
//   S(SP) = 'A';                // checked: CONSTRAINT_ERROR outside 1 .. 100
//
// Plain values with no synchronisation: the server task that owns them is their only user.
#ifndef STACK5_CHECKED_H_
#define STACK5_CHECKED_H_

#include <cstdint>

#include "rendezvous/errors/errors.h"

namespace stack5 {

template <std::int32_t First, std::int32_t Last>
class Constrained {
  static_assert(First <= Last, "an empty range holds no value");

 public:
  constexpr Constrained() = default;
  // CONSTRAINT_ERROR when `value` lies outside First .. Last.
  constexpr Constrained(std::int64_t value)
      : value_(Check(value)) {}                               // NOLINT: implicit on purpose
  constexpr operator std::int32_t() const { return value_; }  // NOLINT

 private:
  static constexpr std::int32_t Check(std::int64_t value) {
    if (value < First || value > Last)
      throw rendezvous::errors::Constraint_Error("value outside its range");
    return static_cast<std::int32_t>(value);
  }
  std::int32_t value_ = First;
};

template <class Element, std::int32_t First, std::int32_t Last>
class Indexed {
  static_assert(First <= Last, "the server's storage is never empty");

 public:
  // CONSTRAINT_ERROR when `index` lies outside First .. Last.
  Element& operator()(std::int64_t index) {
    if (index < First || index > Last)
      throw rendezvous::errors::Constraint_Error("index outside its bounds");
    return items_[index - First];
  }

 private:
  Element items_[static_cast<std::int64_t>(Last) - First + 1];
};

}  // namespace stack5

#endif  // STACK5_CHECKED_H_
