// A hand-written parser of decimal reals for the fastest serial matrix-vector peer.
//
// `Parse_Decimal(first, last, value)` reads one decimal real from [first, last) into a 64-bit
// value and returns {ptr, ec} like std::from_chars: ptr is one past the last character consumed;
// ec is std::errc{} on success, invalid_argument when no real starts at `first` (ptr == first,
// value untouched), result_out_of_range when the value is beyond the 64-bit range (value
// untouched). A value too small for the 64-bit range gives a zero with the item's sign.
//
// Grammar: an optional sign, then digits with an optional point (at least one digit on one side:
// "3", "3.", ".5", "3.25"), then optionally E or e, an optional sign and digits. An exponent
// without digits is not part of the real: "1e" and "1e+" parse as 1 and stop at the e.
//   accepted: "-1.234567E+02"  "+.5"  "3."  "0.000e-7"  "18446744073709551615"  "1e400" (range)
//   rejected: ""  "."  "+"  "e5"  "-.e1"
//
// Conversion is correctly rounded (to nearest, ties to even). Up to 19 digits (leading zeros
// count) are handled here: exactly in double arithmetic when the digits fit in 53 bits and the
// power of ten is exact (|exponent| <= 22), otherwise by a 64 x 128-bit product with a truncated
// power of five, which decides the rounding unless the truncation could change it. Longer digit
// strings, results that would be subnormal or overflow, and undecided roundings fall back to
// std::from_chars.
//
// Not thread-safe on first use of a power of five outside the exact range (a lazily filled table);
// the serial peer that uses it has one thread.
#pragma once

#include <charconv>

namespace serial {

std::from_chars_result Parse_Decimal(const char* first, const char* last, double& value);

}  // namespace serial
