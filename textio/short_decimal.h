// The short road for the common real item: a decimal text of at most 19 digits, converted by one
// exact floating-point operation.
//
// Offers:
//   Short_Decimal          what the lexer hands to the conversion: sign, digits as one integer,
//                          the power of ten (the point already counted);
//   Cut_Short_Decimal      the lexer: [-](digits[.digits]|.digits)[(E|e)[+-]digits], at most 19
//                          digits in all and at most 4 exponent digits, not reaching `last`;
//   Exact_Short_Decimal_Value  the conversion by one operation: a mantissa up to 2^53 and a power
//                          from 1E-22 to 1E22 are both exact doubles, so one correctly rounded
//                          multiplication or division is the correctly rounded value (Clinger's
//                          fast path);
//   Short_Decimal_Value    that, else the 64 x 128-bit product of decimal_product.h, where it
//                          decides;
//   Read_Short_Decimal     both together.
// Anything else (a '+', underscores, a base, more digits, a power beyond the product's table, a
// subnormal or overflowing value, a product too close to a rounding boundary, a text reaching
// `last`) is declined: nullptr, the value untouched, and the caller takes the general road, which
// gives the same value for every text this road accepts. Round to nearest must be in force.
//
//   accepted: "-1.234567E+02 " "3 " "3. " ".5 " "1e23 " "-123.45678901234567 " "1.5E-0007 "
//   declined: "+1 " "1_0 " ". " "1e300 " "12345678901234567890 " "9007199254740993 " "1E12345 "
//
// The lexer goes byte by byte on purpose: on text whose items have one shape, as a matrix has, its
// branches are predicted and the next byte's address never waits for a computed length. Reading
// eight bytes at a time, with the lengths found by bit masks, made every item wait for the last
// and ran at half the speed. Where at least kShort_Decimal_Margin bytes are left, the digit loops
// are unrolled with no end test; near the end of the range, a loop tests the end at every byte.
// Memory ordering: none; pure functions over caller-owned text.
#ifndef TEXTIO_SHORT_DECIMAL_H_
#define TEXTIO_SHORT_DECIMAL_H_

#include <bit>
#include <cstdint>

#include "textio/decimal_product.h"

namespace textio {

struct Short_Decimal {
  std::uint64_t mantissa;  // the digits, at most 19 of them, as one integer
  int power;               // the value is mantissa x 10^power
  bool negative;
};

// Bytes that must be readable from the start of a text for the unrolled lexer: the longest text
// it looks at (a sign, 20 digits, a point, 20 digits, E, a sign and 5 exponent digits) and more.
inline constexpr std::ptrdiff_t kShort_Decimal_Margin = 64;

namespace short_detail {

inline bool Is_Digit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c) - unsigned{'0'}) <= 9;
}

// Takes the digits at `p` into `m`, at most `Max` of them (so Max taken means "Max or more"), and
// returns how many it took. Unrolled in full: each step is a forward branch that is not taken
// while the digits go on, and there is no counter and no end test, which makes the common item
// about a third faster than a loop.
template <int Max, typename T>
inline int Take_Digits(const char* p, T& m) {
  int i = 0;
#pragma GCC unroll 32
  for (; i < Max; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  return i;
}

// Requires kShort_Decimal_Margin readable bytes at `p`.
inline const char* Cut_Unrolled(const char* p, Short_Decimal& out) {
  out.negative = *p == '-';
  p += out.negative;
  std::uint64_t m = 0;
  const int whole = Take_Digits<20>(p, m);
  p += whole;
  int fraction = 0;
  if (*p == '.') {
    ++p;
    fraction = Take_Digits<20>(p, m);
    p += fraction;
  }
  const int digits = whole + fraction;
  if (digits == 0 || digits > 19) return nullptr;  // up to 19 digits m is exact
  unsigned e = 0;
  if ((*p | 0x20) == 'e') {  // E or e, and no other byte
    ++p;
    const bool e_negative = *p == '-';
    p += *p == '-' || *p == '+';
    const int n = Take_Digits<5>(p, e);
    if (n == 0 || n > 4) return nullptr;
    p += n;
    out.power = (e_negative ? -static_cast<int>(e) : static_cast<int>(e)) - fraction;
  } else {
    out.power = -fraction;
  }
  out.mantissa = m;
  return p;  // never `last`: the longest text read is shorter than the margin
}

// The same over any range, with an end test at every byte.
inline const char* Cut_Bounded(const char* p, const char* last, Short_Decimal& out) {
  out.negative = *p == '-';
  p += out.negative;
  std::uint64_t m = 0;
  int digits = 0, fraction = 0;
  for (; p != last && Is_Digit(*p); ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p != last && *p == '.') {
    for (++p; p != last && Is_Digit(*p); ++p, ++digits, ++fraction)
      m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits == 0 || digits > 19) return nullptr;
  int e = 0;
  if (p != last && (*p == 'E' || *p == 'e')) {
    ++p;
    bool e_negative = false;
    if (p != last && (*p == '+' || *p == '-')) e_negative = *p++ == '-';
    const char* const e_first = p;
    for (; p != last && Is_Digit(*p) && p - e_first < 4; ++p) e = e * 10 + (*p - '0');
    if (p == e_first || (p != last && Is_Digit(*p))) return nullptr;
    if (e_negative) e = -e;
  }
  if (p == last) return nullptr;
  out.mantissa = m;
  out.power = e - fraction;
  return p;
}

}  // namespace short_detail

// Returns one past the text, or nullptr when the text is not of the shape above or reaches
// `last`; `out` is then unspecified. Requires p != last. Unrolled where the margin allows.
inline const char* Cut_Short_Decimal(const char* p, const char* last, Short_Decimal& out) {
  if (last - p >= kShort_Decimal_Margin) return short_detail::Cut_Unrolled(p, out);
  return short_detail::Cut_Bounded(p, last, out);
}

// The correctly rounded value of `d` when one exact operation gives it; false (value untouched)
// otherwise. Inline and without a call, for the caller's fastest road.
inline bool Exact_Short_Decimal_Value(const Short_Decimal& d, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (d.mantissa > (std::uint64_t{1} << 53) || d.power < -22 || d.power > 22) return false;
  const double m = static_cast<double>(d.mantissa);
  const double v = d.power < 0 ? m / kPowers[-d.power] : m * kPowers[d.power];
  // The sign by its bit, not by a branch: signs of matrix text are as good as random.
  value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) |
                                (static_cast<std::uint64_t>(d.negative) << 63));
  return true;
}

// The correctly rounded value of `d`: by one exact operation where it can, else by the 64 x
// 128-bit product (decimal_product.h); false (value untouched) when neither decides it.
inline bool Short_Decimal_Value(const Short_Decimal& d, double& value) {
  return Exact_Short_Decimal_Value(d, value) ||
         Decimal_Product_Value(d.mantissa, d.power, d.negative, value);
}

// Reads a short decimal real from [p, last), p != last: returns one past the text read, or nullptr
// (value untouched) when the text is not of this shape, reaches `last`, or needs the general road.
inline const char* Read_Short_Decimal(const char* p, const char* last, double& value) {
  Short_Decimal d;
  const char* const stop = Cut_Short_Decimal(p, last, d);
  if (stop == nullptr || !Short_Decimal_Value(d, value)) return nullptr;
  return stop;
}

}  // namespace textio

#endif  // TEXTIO_SHORT_DECIMAL_H_
