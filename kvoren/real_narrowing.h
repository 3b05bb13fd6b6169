// Narrowing of a real read from the input (a 64-bit value) to the program's 32-bit real.
//
// `Narrow_Real(v)` rounds v to the nearest 32-bit real, ties to even. DATA_ERROR when v is not
// finite, or when the rounding overflows: a magnitude of 3.4028235E+38 plus half an ulp
// (2^128 - 2^103) or more rounds beyond the largest 32-bit real, since the tie goes to the even
// neighbour 2^128. A value too small for a normal 32-bit real becomes subnormal or zero without
// error; the sign of a zero is kept.
//
// Pure function: no lock, no allocation, callable from any thread.
#ifndef KVOREN_REAL_NARROWING_H_
#define KVOREN_REAL_NARROWING_H_

#include <limits>

namespace kvoren {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24,
              "a real is an IEEE 754 single-precision number");

// The smallest magnitude that rounds, to nearest even, beyond the largest 32-bit real
// 3.4028235E+38 = 2^128 - 2^104: that value plus half an ulp, 2^128 - 2^103. Exact in double and
// long double.
inline constexpr double kReal_Overflow_Threshold = 0x1.ffffffp+127;

[[noreturn]] void Raise_Narrowing_Error();

// Inline: it runs once per element read, and a call costs about a tenth of a Get.
inline float Narrow_Real(double value) {
  // The comparison also rejects NaN and both infinities; below the threshold the conversion is in
  // range and rounds to nearest, ties to even.
  if (!(value < kReal_Overflow_Threshold && value > -kReal_Overflow_Threshold)) [[unlikely]]
    Raise_Narrowing_Error();
  return static_cast<float>(value);
}

}  // namespace kvoren

#endif  // KVOREN_REAL_NARROWING_H_
