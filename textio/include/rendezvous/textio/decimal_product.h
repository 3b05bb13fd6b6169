// The middle road for a decimal real of at most 19 digits: one 64 x 128-bit product with a
// truncated power of ten, correctly rounded whenever the product alone decides the rounding.
//
// Offers Decimal_Product_Value(mantissa, power, negative, value): the double nearest (ties to
// even) to mantissa x 10^power, for 1 <= mantissa < 2^64 and kProduct_Min_Power <= power <=
// kProduct_Max_Power, when the result is a normal number. It declines (false, value untouched)
// where it cannot be sure: a result that would be subnormal or beyond the range, and the rare
// products that lie so close to a rounding boundary that the truncation of the power could decide
// it (a tie among them). The caller then takes the general road.
//
// Method: 10^q is held as T x 2^E with T in [2^127, 2^128) and T = floor(10^q / 2^E), exact for
// 0 <= q <= 55. With w the mantissa shifted so that its top bit is set, the top 128 bits Z of the
// 192-bit product w x T are at most 2 units below the exact w x 10^q in the same units (the
// truncation of T costs less than w, the dropped low word less than one). The 54 bits from the
// top of Z are the result's 53 bits and a round bit; if the 73 or 74 bits below them are neither
// within 2 units of overflowing into the round bit nor all zero under a set round bit, every
// value in [Z, Z + 2) rounds the same way, and that way is the answer.
//
// The table of T and E is built at compile time from exact integers (decimal_product.cc).
// Memory ordering: none; a pure function over a constant table.
#ifndef RENDEZVOUS_TEXTIO_DECIMAL_PRODUCT_H_
#define RENDEZVOUS_TEXTIO_DECIMAL_PRODUCT_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

inline constexpr int kProduct_Min_Power = -128;
inline constexpr int kProduct_Max_Power = 128;

// Writes `value` only when it returns true.
bool Decimal_Product_Value(std::uint64_t mantissa, int power, bool negative,
                           double& value) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_DECIMAL_PRODUCT_H_
