// A hand-written parser of decimal reals for the fastest serial matrix-vector peer.
//
// Offers:
//   Parse_Decimal(first, last, value)             one decimal real from any range [first, last);
//   Parse_Decimal_Terminated(first, last, value)  the same, faster, when *last is readable and
//                                                 cannot continue an item (a NUL sentinel after
//                                                 the text): no end test in the common item.
// Both read into a 64-bit value and return {ptr, ec} like std::from_chars: ptr is one past the
// last character consumed; ec is std::errc{} on success, invalid_argument when no real starts at
// `first` (ptr == first, value untouched), result_out_of_range when the value is beyond the 64-bit
// range (value untouched). A value too small for the 64-bit range gives a zero with the item's
// sign.
//
// Grammar: an optional sign, then digits with an optional point (at least one digit on one side:
// "3", "3.", ".5", "3.25"), then optionally E or e, an optional sign and digits. An exponent
// without digits is not part of the real: "1e" and "1e+" parse as 1 and stop at the e.
//   accepted: "-1.234567E+02"  "+.5"  "3."  "0.000e-7"  "18446744073709551615"  "1e400" (range)
//   rejected: ""  "."  "+"  "e5"  "-.e1"
//
// Conversion is correctly rounded (to nearest, ties to even). The fast road, inline: an item of
// at most 19 digits and at most 4 exponent digits is cut by a lexer unrolled in full (each digit
// a forward branch that is not taken while the digits go on, no counter and no end test), and
// converted by one exact floating-point operation when the digits fit in 53 bits and the power of
// ten is exact (|exponent| <= 22). The middle road, out of line: a 64 x 128-bit product with a
// truncated power of five, which decides the rounding unless the truncation could change it. The
// slow road: longer digit strings and exponents, results that would be subnormal or overflow, and
// undecided roundings go to std::from_chars.
//
// Round to nearest must be in force. Not thread-safe on first use of a power of five outside the
// exact range (a lazily filled table); the serial peer that uses it has one thread.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace serial {

// Bytes from `first` that the unrolled lexer may read at most: a sign, 20 digits, a point, 20
// digits, E, a sign, 5 exponent digits and one more byte, rounded up.
inline constexpr std::ptrdiff_t kDecimal_Margin = 64;

std::from_chars_result Parse_Decimal(const char* first, const char* last, double& value);

namespace decimal_detail {

// Takes the digits at `p` into `m`, at most `Max` of them (so Max taken means "Max or more"), and
// returns how many it took. Reads p[0 .. taken], never beyond the first non-digit.
template <int Max, typename T>
inline int Take_Digits(const char* p, T& m) {
  int i = 0;
#pragma GCC unroll 32
  for (; i < Max; ++i) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  return i;
}

inline constexpr double kExact_Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The middle and slow roads for an item cut by the fast lexer: `w` (at most 19 digits) x 10^q,
// ending at `stop`. Re-reads [first, last) when the product cannot decide.
std::from_chars_result Convert_Cut_Item(const char* first, const char* last, const char* stop,
                                        std::uint64_t w, int q, bool negative, double& value);

// The general parser with an end test at every byte.
std::from_chars_result Parse_Bounded(const char* first, const char* last, double& value);

// The fast road. Requires that reading from `first` up to the first byte that cannot continue an
// item is safe and stays at or before `last`: a sentinel at *last, or kDecimal_Margin bytes.
inline std::from_chars_result Parse_Unrolled(const char* first, const char* last, double& value) {
  const char* p = first;
  const bool negative = *p == '-';
  p += negative | (*p == '+');  // by arithmetic: signs of matrix text are as good as random
  std::uint64_t w = 0;
  const int whole = Take_Digits<20>(p, w);
  p += whole;
  int fraction = 0;
  if (*p == '.') {
    ++p;
    fraction = Take_Digits<20>(p, w);
    p += fraction;
  }
  // No digit, or more than 19 (w no longer exact): the general parser decides.
  if (static_cast<unsigned>(whole + fraction - 1) >= 19u) return Parse_Bounded(first, last, value);
  int q = -fraction;
  if ((*p | 0x20) == 'e') {  // E or e, and no other byte
    const char* e = p + 1;
    const bool e_negative = *e == '-';
    e += e_negative | (*e == '+');
    unsigned exponent = 0;
    const int taken = Take_Digits<5>(e, exponent);
    if (taken > 4) return Parse_Bounded(first, last, value);
    if (taken != 0) {  // else the e is not part of the item
      p = e + taken;
      q += e_negative ? -static_cast<int>(exponent) : static_cast<int>(exponent);
    }
  }
  if (w <= (std::uint64_t{1} << 53) && q >= -22 && q <= 22) {
    // One rounding of exact operands is the correctly rounded value.
    const double m = static_cast<double>(w);
    const double v = q < 0 ? m / kExact_Powers[-q] : m * kExact_Powers[q];
    value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) |
                                  (static_cast<std::uint64_t>(negative) << 63));
    return {p, std::errc{}};
  }
  return Convert_Cut_Item(first, last, p, w, q, negative, value);
}

}  // namespace decimal_detail

inline std::from_chars_result Parse_Decimal_Terminated(const char* first, const char* last,
                                                       double& value) {
  return decimal_detail::Parse_Unrolled(first, last, value);
}

}  // namespace serial
