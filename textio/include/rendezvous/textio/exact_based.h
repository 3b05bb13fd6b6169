// Correct rounding for based reals whose base is not a power of two.
//
// Offers Exact_Based_Value: the double nearest (ties to even) to N x base^t, where N is the
// integer written by the based digits of an item (underscores and the point skipped) and t an
// exponent that already counts the digits after the point. It works on exact integers of up to
// 4096 bits: N (at most 510 digits of base 15 or less, under 2^1993), base^|t|, and their quotient
// taken to 64 bits and a sticky bit, which Round_Binary then rounds once. Values whose order
// alone puts them beyond the range (overflow) or below half the least subnormal (zero) are
// decided from the order, before any large power is formed, which also bounds the integers.
//
// No floating-point operation can trap here: the only one is the order estimate, a product of
// finite numbers of moderate size.
// Memory ordering: none; a pure function, with its integers on the stack (about 2 KiB).
#ifndef RENDEZVOUS_TEXTIO_EXACT_BASED_H_
#define RENDEZVOUS_TEXTIO_EXACT_BASED_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

#include "rendezvous/textio/scan_error.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// Requires 2 <= base <= 16 and every digit in [digits, digits_end) below `base` (other than '_'
// and '.', which are skipped), at most 512 characters. Writes `value` only on Scan_Error::None.
Scan_Error Exact_Based_Value(unsigned base, const char* digits, const char* digits_end,
                             std::int64_t t, bool negative, double& value) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_EXACT_BASED_H_
