// The short road for the common real item: a decimal text of at most 19 digits, lexed in one
// pass and converted by one exact floating-point operation.
//
// Offers:
//   Short_Decimal      what the lexer hands to the conversion: sign, digits as one integer, the
//                      power of ten (the point already counted);
//   Lex_Short_Decimal  the lexer: takes [-](digits[.digits]|.digits)[(E|e)[+-]digits] from a text
//                      with kShort_Decimal_Margin readable bytes, and says where it stopped; with
//                      Short_Lex_State, the item automaton's state (scan.h) there, so that a caller
//                      whose item is not of this shape continues the same cut from there instead
//                      of cutting the item again;
//   Exact_Short_Decimal_Value  the conversion by one operation: a mantissa up to 2^53 and a power
//                      from 1E-22 to 1E22 are both exact doubles, so one correctly rounded
//                      multiplication or division is the correctly rounded value (Clinger's fast
//                      path);
//   Short_Decimal_Value  that, else the 64 x 128-bit product of decimal_product.h, where it
//                      decides.
// The lexer answers `whole` when what it took is a short decimal: 1 to 19 digits and, with an
// exponent, 1 to 4 exponent digits. The item is then complete unless the byte at `ptr` can
// continue it (an underscore, a base, a second point, a CR that the reader looks past); that the
// caller checks. A sign '+', a lone point, 20 or more digits, 5 or more exponent digits: not
// whole, and the state says how far the cut got.
//
//   whole:     "-1.234567E+02 " "3 " "3. " ".5 " "1e23 " "-123.45678901234567 " "1.5E-0007 "
//   not whole: "+1" (at '+', kStart)  "1_0" (whole, at '_')  "." (kPoint)  "1E" (kExp)
//              "12345678901234567890" (kInt, at the 20th digit's successor)  "1E12345" (kExp_Digit)
//
// Round to nearest must be in force for the conversions.
// Memory ordering: none; pure functions over caller-owned text.
#ifndef TEXTIO_SHORT_DECIMAL_H_
#define TEXTIO_SHORT_DECIMAL_H_

#include "errors/export.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "textio/decimal_product.h"
#include "textio/scan.h"

RENDEZVOUS_EXPORT_BEGIN

namespace textio {

struct Short_Decimal {
  std::uint64_t mantissa;  // the digits, at most 19 of them, as one integer
  int power;               // the value is mantissa x 10^power
  bool negative;
};

// Where the short lexer stopped: `ptr` is the first byte not taken; `whole`: the bytes taken are
// a short decimal and the Short_Decimal holds its value. The part it stopped in and the digits
// after the point give the item automaton's state there (Short_Lex_State); the lexer itself keeps
// nothing more, so that its digit loops carry no flags.
struct Short_Lex {
  enum Part_Enum : std::uint8_t {
    Mantissa,    // in or after the sign, digits and point
    Exp_Mark,    // after E or e, or after the exponent's sign
    Exp_Digits,  // after exponent digits
  };
  const char* ptr;
  int fraction;  // digits after the point
  Part_Enum part;
  bool whole;
};

// Bytes that must be readable from the start of a text for the lexer: the longest text it looks
// at (a sign, 20 digits, a point, 20 digits, E, a sign and 5 exponent digits) and more.
inline constexpr std::ptrdiff_t kShort_Decimal_Margin = 64;

namespace short_detail {

// Takes the digits at `p` into `m`, at most `Max` of them (so Max taken means "Max or more"), and
// returns how many it took. Unrolled in full: each step is a forward branch that is not taken
// while the digits go on, with no counter and no end test, so that on items of one shape every
// branch is predicted and the next byte's address never waits for a computed length.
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

}  // namespace short_detail

// Requires kShort_Decimal_Margin readable bytes at `p`; `out` is meaningful only when the result
// is whole. Never takes a byte the item automaton would not take.
inline Short_Lex Lex_Short_Decimal(const char* p, Short_Decimal& out) {
  using short_detail::Take_Digits;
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
  if (digits == 0 || digits > 19)  // up to 19 digits m is exact
    return {p, fraction, Short_Lex::Mantissa, false};
  out.mantissa = m;
  if ((*p | 0x20) != 'e') {  // E or e, and no other byte
    out.power = -fraction;
    return {p, fraction, Short_Lex::Mantissa, true};
  }
  ++p;
  const bool e_negative = *p == '-';
  const bool e_signed = e_negative || *p == '+';
  p += e_signed;
  unsigned e = 0;
  const int n = Take_Digits<5>(p, e);
  p += n;
  if (n == 0) return {p, fraction, Short_Lex::Exp_Mark, false};
  if (n > 4) return {p, fraction, Short_Lex::Exp_Digits, false};
  out.power = (e_negative ? -static_cast<int>(e) : static_cast<int>(e)) - fraction;
  return {p, fraction, Short_Lex::Exp_Digits, true};  // never at the end: under the margin
}

// The item automaton's state after the bytes [first, lex.ptr) that Lex_Short_Decimal took from
// `first`: from the part it stopped in, the digits after the point, and the last byte taken.
inline std::uint8_t Short_Lex_State(const char* first, const Short_Lex& lex) {
  const char* const p = lex.ptr;
  switch (lex.part) {
    case Short_Lex::Exp_Digits:
      return kExp_Digit;
    case Short_Lex::Exp_Mark:
      return (p[-1] | 0x20) == 'e' ? kExp : kExp_Sign;
    case Short_Lex::Mantissa:
      break;
  }
  if (lex.fraction > 0) return kFrac;
  if (p == first) return kStart;
  switch (p[-1]) {
    case '.':
      return kPoint;
    case '-':
      return kSign;
    default:
      return kInt;
  }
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

}  // namespace textio

RENDEZVOUS_EXPORT_END

#endif  // TEXTIO_SHORT_DECIMAL_H_
