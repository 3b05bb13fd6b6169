// The value of a real item, as a 64-bit IEEE 754 number.
//
// Offers Real_Value: the value of an item that the automaton of scan.h has cut and found complete
// for Item_Kind::Real. A leading - makes the value negative and a leading + is skipped; an item
// whose digits are all zero is a zero with the item's sign (-0.0 is negative zero). The exponent
// counts powers of the base. A value beyond the 64-bit range fails with Overflow; one too small
// for it becomes a subnormal or a zero without failing.
//
// Every value is correctly rounded (nearest, ties to even), by kind of item:
//   decimal items and base 10 (10#..#): the standard conversion (std::from_chars);
//   bases 2, 4, 8 and 16: from the exact binary digits, the top 64 bits and a sticky bit;
//   bases 3, 5, 6, 7, 9 and 11 to 15: exact integer arithmetic (exact_based.h).
//
//   "3." 3.0   ".5" 0.5   "-." -0.0   "1_000.5" 1000.5   "15e+2" 1500.0   "16#F.8#" 15.5
//   "2#1.1#E2" 6.0   "1E-400" 0.0   "1E400" Overflow   "17#1.0#" Bad_Base   "8#8.0#" Bad_Digit
//
// No floating-point trap can be raised: overflow is found before a value is formed, and the
// operations used cannot overflow, divide by zero or be invalid.
// Memory ordering: none; a pure function.
#ifndef TEXTIO_REAL_VALUE_H_
#define TEXTIO_REAL_VALUE_H_

#include <bit>
#include <cstdint>

#include "textio/scan.h"

namespace textio {

// Reads a short decimal real, [-](digits[.digits]|.digits)[(E|e)[+-]digits], exactly by one
// IEEE operation (Clinger's fast path): when its at most 19 digits give a mantissa below 2^53 and
// the power of ten, after the point is counted, lies in 1E-22 .. 1E22, mantissa and power are both
// exact and one correctly rounded multiplication or division is the correctly rounded value.
// Returns one past the text read, or nullptr (value untouched) when the text is not of this shape
// or reaches `last`; the caller then takes the general road. Round to nearest must be in force.
inline const char* Read_Short_Decimal(const char* p, const char* last, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  auto digit = [](char c) { return static_cast<unsigned>(c - '0') <= 9; };
  const bool negative = *p == '-';
  p += negative;
  std::uint64_t m = 0;
  int digits = 0, fraction = 0;
  for (; p != last && digit(*p); ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p != last && *p == '.') {
    for (++p; p != last && digit(*p); ++p, ++digits, ++fraction)
      m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits == 0 || digits > 19 || m > (std::uint64_t{1} << 53)) return nullptr;
  int e = 0;
  if (p != last && (*p == 'E' || *p == 'e')) {
    ++p;
    bool e_negative = false;
    if (p != last && (*p == '+' || *p == '-')) e_negative = *p++ == '-';
    const char* const e_first = p;
    for (; p != last && digit(*p) && p - e_first < 4; ++p) e = e * 10 + (*p - '0');
    if (p == e_first || (p != last && digit(*p))) return nullptr;
    if (e_negative) e = -e;
  }
  if (p == last) return nullptr;
  e -= fraction;
  if (e < -22 || e > 22) return nullptr;
  const double d = static_cast<double>(m);
  const double v = e < 0 ? d / kPowers[-e] : d * kPowers[e];
  // The sign by its bit, not by a branch: signs of matrix text are as good as random.
  value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) |
                                (static_cast<std::uint64_t>(negative) << 63));
  return p;
}

// Requires `item` complete for Item_Kind::Real. Writes `value` only on Scan_Error::None.
Scan_Error Real_Value(const Item_Text& item, double& value) noexcept;

// The double nearest to (m + tail) x 2^e2 where 0 <= tail < 1 is nonzero exactly when `sticky`,
// ties to even; negated when `negative`. Overflow when the result would be infinite.
Scan_Error Round_Binary(std::uint64_t m, bool sticky, std::int64_t e2, bool negative,
                        double& value) noexcept;

}  // namespace textio

#endif  // TEXTIO_REAL_VALUE_H_
