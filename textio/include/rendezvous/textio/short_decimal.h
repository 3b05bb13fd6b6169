// The short road for the common real item: a decimal text of at most 19 digits, lexed in one
// pass and converted by one exact floating-point operation.
//
// Offers:
//   Lex_Short_Decimal  the byte lexer: the lexer of decimal_lexer.h with every run of digits
//                      taken a byte at a time; it takes [-](digits[.digits]|.digits)
//                      [(E|e)[+-]digits] from a text with kShort_Decimal_Margin readable bytes,
//                      and says where it stopped; with Short_Lex_State, the item automaton's state
//                      (item_automaton.h) there, so that a caller whose item is not of this shape
//                      continues the same cut from there instead of cutting the item again;
//   Exact_Short_Decimal_Value  the conversion by one operation: a mantissa up to 2^53 and a power
//                      from 1E-22 to 1E22 are both exact doubles, so one correctly rounded
//                      multiplication or division is the correctly rounded value (Clinger's fast
//                      path);
//   Short_Decimal_Value  that, else the 64 x 128-bit product of decimal_product.h, where it
//                      decides.
// The lexer answers `whole` when what it took is a short decimal: 1 to 19 digits and, with an
// exponent, 1 to 4 exponent digits. The item is then complete unless the byte at `ptr` can
// continue it (an underscore, a base, a second point, a CR that the reader looks past); that the
// caller checks (Ends_Short_Decimal). A sign '+', a lone point, 20 or more digits, 5 or more
// exponent digits: not whole, and the state says how far the cut got.
//
//   whole:     "-1.234567E+02 " "3 " "3. " ".5 " "1e23 " "-123.45678901234567 " "1.5E-0007 "
//   not whole: "+1" (at '+', kStart)  "1_0" (whole, at '_')  "." (kPoint)  "1E" (kExp)
//              "12345678901234567890" (kInt, at the 20th digit's successor)  "1E12345" (kExp_Digit)
//
// Round to nearest must be in force for the conversions.
// Memory ordering: none; pure functions over caller-owned text.
#ifndef RENDEZVOUS_TEXTIO_SHORT_DECIMAL_H_
#define RENDEZVOUS_TEXTIO_SHORT_DECIMAL_H_

#include "rendezvous/errors/export.h"

#include <bit>
#include <cstdint>

#include "rendezvous/textio/decimal_lexer.h"
#include "rendezvous/textio/decimal_product.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// Requires kShort_Decimal_Margin readable bytes at `p`; `out` is meaningful only when the result
// is whole. Never takes a byte the item automaton would not take.
inline Short_Lex Lex_Short_Decimal(const char* p, Short_Decimal& out) {
  Byte_Digits digits;
  return Lex_Decimal(p, out, digits);
}

// The item automaton's state after the bytes [first, lex.ptr) that Lex_Short_Decimal took.
inline std::uint8_t Short_Lex_State(const char* first, const Short_Lex& lex) {
  return Lex_State(first, lex);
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

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_SHORT_DECIMAL_H_
