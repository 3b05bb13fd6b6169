// A hand-written parser of decimal reals for the fastest serial matrix-vector peer.
//
// Offers:
//   Parse_Decimal(first, last, value)             one decimal real from any range [first, last);
//   Parse_Decimal_Padded(first, last, value)      the same, faster, when *last cannot continue an
//                                                 item (a NUL after the text) and kDecimal_Margin
//                                                 bytes from `last` are readable: no end test.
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
// the matrix shape "1.234567E+02" is recognised in one 16-byte look and its digits combined by
// 16-bit multiply-adds (by word arithmetic without SSE2); any other item of at most 19 digits and
// at most 4 exponent digits is cut by a lexer unrolled in full (each digit a forward branch that is
// not taken while the digits go on, no counter and no end test). Either is converted by one exact
// floating-point operation when the digits fit in 53 bits and the power of ten is exact (|exponent|
// <= 22). The middle road, out of line: a 64 x 128-bit product with a truncated power of five,
// which decides the rounding unless the truncation could change it. The slow road: longer digit
// strings and exponents, results that would be subnormal or overflow, and undecided roundings go to
// std::from_chars.
//
// Round to nearest must be in force. Not thread-safe on first use of a power of five outside the
// exact range (a lazily filled table); the serial peer that uses it has one thread.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// What the middle and slow roads give back: from_chars's result and the value, returned by
// value so that the fast road's value never needs an address.
struct Slow_Result {
  std::from_chars_result result;
  double value;
};

// The middle and slow roads for an item cut by the fast lexer: `w` (at most 19 digits) x 10^q,
// ending at `stop`; or, with stop == nullptr, an item the fast lexer declined. Re-reads [first,
// last) when the product cannot decide.
Slow_Result Convert_Slow(const char* first, const char* last, const char* stop, std::uint64_t w,
                         int q, bool negative);

// The matrix shape, one 16-byte look at p (after the sign): a digit, a point, six digits, E or e,
// a sign, two digits, and no digit after them, as in "1.234567E+02". Each form fills w (the
// seven digits) and q, and returns true, when the text has that shape; both give the same.
//
// Cut_Matrix_Shape_Words: two 8-byte words, the digits tested and combined by word arithmetic.
inline bool Cut_Matrix_Shape_Words(const char* p, std::uint64_t& w, int& q) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  // The point read as a '0'; it needs its own test, as other bytes (',', '/', ...) turn into
  // digits too.
  const std::uint64_t t = a ^ (std::uint64_t{'.' ^ '0'} << 8);
  // Each byte of t a digit: its high nibble is 3, and still 3 after adding 6.
  const bool mantissa_ok =
      (((t & 0xF0 * kOnes) | (((t + 6 * kOnes) & 0xF0 * kOnes) >> 4)) == 0x33 * kOnes) &
      (static_cast<unsigned char>(a >> 8) == '.');
  const unsigned e = static_cast<unsigned char>(b);
  const unsigned sign = static_cast<unsigned char>(b >> 8);
  const unsigned e1 = static_cast<unsigned>(static_cast<unsigned char>(b >> 16)) - '0';
  const unsigned e2 = static_cast<unsigned>(static_cast<unsigned char>(b >> 24)) - '0';
  const unsigned after = static_cast<unsigned>(static_cast<unsigned char>(b >> 32)) - '0';
  const bool exponent_ok =
      ((e | 0x20) == 'e') & ((sign == '+') | (sign == '-')) & (e1 <= 9) & (e2 <= 9) & (after > 9);
  if (!(mantissa_ok & exponent_ok)) return false;
  // Digit values, the point's byte (now 0) moved in front: 0, d0, d1 .. d6, most significant
  // first in memory; then pairs, fours and eights of digits combined by three products.
  std::uint64_t v = t - 0x30 * kOnes;
  v = (v & 0xFFFFFFFFFFFF0000u) | ((v & 0xFF) << 8);
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
  v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
  w = v;
  const int exponent = static_cast<int>(e1 * 10 + e2);
  q = (sign == '-' ? -exponent : exponent) - 6;
  return true;
}

#if defined(__SSE2__)
// Cut_Matrix_Shape_Lanes: the shape tested on all 16 bytes at once (a mask of the digit bytes,
// and a mask of the bytes equal to a template of the point, the E, lower-cased at its place only,
// and the sign), the digits combined by 16-bit multiply-adds.
inline bool Cut_Matrix_Shape_Lanes(const char* p, std::uint64_t& w, int& q) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                       _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
  constexpr unsigned kDigit_Places = 0b0'1100'1111'1101;  // 0, 2 .. 7, 10, 11; and not 12
  constexpr unsigned kShape_Bytes = 0b1'1111'1111'1111;   // the 12 bytes and the one after
  const __m128i lowered =
      _mm_or_si128(x, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0));
  const __m128i plus = _mm_setr_epi8(0, '.', 0, 0, 0, 0, 0, 0, 'e', '+', 0, 0, 0, 0, 0, 0);
  const __m128i minus = _mm_setr_epi8(0, '.', 0, 0, 0, 0, 0, 0, 'e', '-', 0, 0, 0, 0, 0, 0);
  constexpr unsigned kMarks = 0b11'0000'0010;  // the point at 1, E at 8, the sign at 9
  const unsigned digit_mask = static_cast<unsigned>(_mm_movemask_epi8(digits)) & kShape_Bytes;
  const unsigned mark_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                                 _mm_cmpeq_epi8(lowered, plus), _mm_cmpeq_epi8(lowered, minus)))) &
                             kMarks;
  if ((digit_mask != kDigit_Places) | (mark_mask != kMarks)) return false;
  // The digits' values as 16-bit lanes, combined by multiply-adds: d0, d1d2, d3d4, d5d6; then
  // d0d1d2 and d3d4d5d6. The point's lane and the E's and sign's have weight 0.
  const __m128i zero = _mm_setzero_si128();
  const __m128i values = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i pairs =
      _mm_madd_epi16(_mm_unpacklo_epi8(values, zero), _mm_setr_epi16(1, 0, 10, 1, 10, 1, 10, 1));
  const __m128i quads =
      _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_setr_epi16(100, 1, 100, 1, 0, 0, 0, 0));
  const __m128i exponent_lanes =
      _mm_madd_epi16(_mm_unpackhi_epi8(values, zero), _mm_setr_epi16(0, 0, 10, 1, 0, 0, 0, 0));
  w = std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(quads))} * 10000 +
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  const int exponent = _mm_cvtsi128_si32(_mm_srli_si128(exponent_lanes, 4));
  q = (p[9] == '-' ? -exponent : exponent) - 6;
  return true;
}

#endif

inline bool Cut_Matrix_Shape(const char* p, std::uint64_t& w, int& q) {
#if defined(__SSE2__)
  return Cut_Matrix_Shape_Lanes(p, w, q);
#else
  return Cut_Matrix_Shape_Words(p, w, q);
#endif
}

// The correctly rounded w x 10^q by one exact operation, when 1 <= w <= 2^53 and |q| <= 22 (a
// zero is left to the caller, for its sign). The sign goes on the integer before the conversion,
// which is exact, so that the value never leaves the floating-point registers.
inline bool Exact_Value(std::uint64_t w, int q, bool negative, double& value) {
  if (w - 1 >= (std::uint64_t{1} << 53) || q < -22 || q > 22) return false;
  const auto minus = static_cast<std::int64_t>(negative);
  const double m = static_cast<double>((static_cast<std::int64_t>(w) ^ -minus) + minus);
  value = q < 0 ? m / kExact_Powers[-q] : m * kExact_Powers[q];
  return true;
}

// The general fast lexer, unrolled: from p (after the sign) to the end of the item. Returns
// nullptr when the item needs the general parser (no digit, more than 19, or more than 4 exponent
// digits).
inline const char* Cut_Unrolled(const char* p, std::uint64_t& w, int& q) {
  w = 0;
  const int whole = Take_Digits<20>(p, w);
  p += whole;
  int fraction = 0;
  if (*p == '.') {
    ++p;
    fraction = Take_Digits<20>(p, w);
    p += fraction;
  }
  if (static_cast<unsigned>(whole + fraction - 1) >= 19u) return nullptr;
  q = -fraction;
  if ((*p | 0x20) == 'e') {  // E or e, and no other byte
    const char* e = p + 1;
    const bool e_negative = *e == '-';
    e += e_negative | (*e == '+');
    unsigned exponent = 0;
    const int taken = Take_Digits<5>(e, exponent);
    if (taken > 4) return nullptr;
    if (taken != 0) {  // else the e is not part of the item
      p = e + taken;
      q += e_negative ? -static_cast<int>(exponent) : static_cast<int>(exponent);
    }
  }
  return p;
}

// The fast road. Requires [first, first + kDecimal_Margin) readable, and that the first byte from
// `first` on that cannot continue an item lies at or before `last` (a sentinel at *last, or
// kDecimal_Margin bytes before `last`).
inline std::from_chars_result Parse_Unrolled(const char* first, const char* last, double& value) {
  const char* p = first;
  const bool negative = *p == '-';
  p += negative | (*p == '+');  // by arithmetic: signs of matrix text are as good as random
  std::uint64_t w = 0;
  int q = 0;
  if (Cut_Matrix_Shape(p, w, q)) {
    p += 12;
  } else {
    p = Cut_Unrolled(p, w, q);
  }
  if (p != nullptr && Exact_Value(w, q, negative, value)) [[likely]]
    return {p, std::errc{}};
  const Slow_Result slow = Convert_Slow(first, last, p, w, q, negative);
  if (slow.result.ec == std::errc{}) value = slow.value;
  return slow.result;
}

}  // namespace decimal_detail

// Requires *last to be a byte that cannot continue an item (a NUL) and [last, last +
// kDecimal_Margin) to be readable.
inline std::from_chars_result Parse_Decimal_Padded(const char* first, const char* last,
                                                   double& value) {
  return decimal_detail::Parse_Unrolled(first, last, value);
}

}  // namespace serial
