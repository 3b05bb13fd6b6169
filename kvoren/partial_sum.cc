// Compiled with -ffp-contract=off (see CMakeLists.txt): the product and the sum of a step must
// stay two separate operations with their own roundings, in source order.
#include "kvoren/partial_sum.h"

#include <cstdint>

#include "kvoren/real_narrowing.h"
#include "rendezvous/errors/errors.h"

namespace kvoren {
namespace {

[[noreturn]] void Raise_Overflow() {
  throw rendezvous::errors::Constraint_Error({}, rendezvous::errors::Reason_Enum::Overflow);
}

// The step of Add_Product, inlined into the loop of Dot_Product. The product of two 24-bit
// significands needs 48 bits and the exponent range of long double holds every product of two
// finite 32-bit reals, so the product is exact. The cast to float is the one rounding to 32 bits;
// it is made only below the overflow threshold (the comparison also catches NaN from non-finite
// operands), where it is in range.
inline float Step(float soucin, float a, float b) {
  const long double product = static_cast<long double>(a) * static_cast<long double>(b);
  const long double sum = static_cast<long double>(soucin) + product;
  constexpr long double kThreshold = kReal_Overflow_Threshold;
  if (!(sum < kThreshold && sum > -kThreshold)) [[unlikely]]
    Raise_Overflow();
  return static_cast<float>(sum);
}

}  // namespace

float Add_Product(float soucin, float a, float b) {
  return Step(soucin, a, b);
}

float Dot_Product(const RADKOVA_MATICE& v1, const RADKOVA_MATICE& v2) {
  float soucin = 0.0f;
  if (v1.Is_Empty()) return soucin;
  // The indices First .. Last of v1 are all indices of v2 exactly when v2 covers both ends.
  // Otherwise the steps run up to the first index that v2 lacks, which then raises through the
  // checked indexing; an overflow on the way raises first, as it would step by step.
  const bool covered = v2.Has_Index(v1.First()) && v2.Has_Index(v1.Last());
  if (!covered) {
    for (std::int64_t i = v1.First(); i <= v1.Last(); ++i) {
      const auto index = static_cast<std::int32_t>(i);
      const float b = v2[index];  // raises before the arithmetic of this step
      soucin = Step(soucin, v1[index], b);
    }
    return soucin;
  }
  // Fast path: both ranges checked once; walk the elements by position.
  const float* a = v1.Elements();
  const float* b = v2.Elements() + (std::int64_t{v1.First()} - v2.First());
  const std::int64_t length = v1.Length();
  for (std::int64_t k = 0; k < length; ++k) soucin = Step(soucin, a[k], b[k]);
  return soucin;
}

}  // namespace kvoren
