// The first road for the common real item: a plain decimal of at most 19 digits, its digits
// gathered eight at a time with word arithmetic.
//
// Offers:
//   Lex_Plain_Decimal  takes [sign](digits[.[digits]]|.digits)[(E|e)[sign]digits] from a text with
//                      kShort_Decimal_Margin readable bytes, where the item has 1 to 19 digits
//                      (leading zeros count), 1 to 4 exponent digits, and ends at a byte that
//                      cannot continue any real item and is no CR; fills a Short_Decimal
//                      (short_decimal.h) and returns the item's end, the look-ahead byte. Any other
//                      text: nullptr, and the caller takes the byte lexer of short_decimal.h, which
//                      cuts every item. The two never disagree on an item that this one takes;
//   Eight_Digits_Value the value of eight digit bytes, the first the most significant.
//
//   taken:     "-1.234567E+02 " "3\n" "+3. " ".5 " "1e23 " "-123.45678901234567 " "1.5E-0007 "
//   nullptr:   "." "-" "1_0" "1.5_" "1.5." "16#1.0#" "1E" "1E12345" "1\r\n" "12345678901234567890"
//
// Why words: the digits of one run are found by one 8-byte load and a few masks (a digit byte
// xor '0' is below 10), joined by three multiplications, instead of one compare and branch per
// byte; a run of up to eight digits costs the same. Reads at most 40 bytes from its start.
// Memory ordering: none; pure functions over caller-owned text.
#ifndef TEXTIO_PLAIN_DECIMAL_H_
#define TEXTIO_PLAIN_DECIMAL_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/scan.h"
#include "textio/short_decimal.h"

namespace textio {

// The value of the eight bytes of `x`, each a digit 0..9 (not a character), the lowest-addressed
// byte the most significant. First pairs: byte 2k becomes 10 d(2k) + d(2k+1), at most 99, with
// no carry. Then the pairs P0..P3 (bytes 0, 2, 4, 6) are weighted by two products whose upper
// halves are P0 x 10^6 + P2 x 10^2 and P1 x 10^4 + P3; their lower halves stay below 2^32.
inline std::uint64_t Eight_Digits_Value(std::uint64_t x) {
  constexpr std::uint64_t kPair_Mask = 0x000000FF000000FF;
  x = x * 10 + (x >> 8);
  const std::uint64_t even = (x & kPair_Mask) * (100 + (std::uint64_t{1000000} << 32));
  const std::uint64_t odd = ((x >> 16) & kPair_Mask) * (1 + (std::uint64_t{10000} << 32));
  return (even + odd) >> 32;
}

namespace plain_detail {

inline constexpr std::uint64_t kZeros = 0x3030303030303030;  // '0' in every byte
inline constexpr std::uint64_t kLows = 0x7676767676767676;   // 0x80 - 10 in every byte
inline constexpr std::uint64_t kTops = 0x8080808080808080;

inline constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The eight bytes at `p` xor '0': a digit byte becomes its value.
inline std::uint64_t Load_Digits(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w ^ kZeros;
}

// The top bit of every byte of `x` (from Load_Digits) that is no digit, or above one: a digit
// byte is below 10, so adding 0x76 leaves its top bit clear, and a carry out of a byte comes only
// from a byte that is no digit, which is then the lowest marked. Zero when all eight are digits.
inline std::uint64_t Non_Digits(std::uint64_t x) {
  return ((x + kLows) | x) & kTops;
}

// The value of the digits of `x` before the lowest marked byte at bit `bit` (8n + 7 for n
// digits, n < 8): they are moved to the top, zeros below them, the bytes after them shifted out.
inline std::uint64_t Digits_Before(std::uint64_t x, int bit) {
  return Eight_Digits_Value((x << 8) << (63 - bit));
}

// True for a byte that no real item can continue after any of the plain forms, and that is no CR
// (the reader looks past a CR to the byte after it): a blank, a delimiter, a sign or a letter
// other than E and e.
inline constexpr std::array<bool, 256> kEnds = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = Ends_Plain_Decimal(static_cast<unsigned char>(c));
  t['\r'] = false;
  return t;
}();

}  // namespace plain_detail

// Requires kShort_Decimal_Margin readable bytes at `p`. `out` is meaningful only when the result
// is not nullptr.
inline const char* Lex_Plain_Decimal(const char* p, Short_Decimal& out) {
  using namespace plain_detail;
  out.negative = *p == '-';
  p += out.negative;
  // The first digit byte by byte: in matrix text the point follows it.
  const unsigned first = static_cast<unsigned char>(*p) - unsigned{'0'};
  std::uint64_t m = 0;
  int digits = 0;
  if (first <= 9) {
    m = first;
    digits = 1;
    ++p;
    if (*p != '.') {
      const std::uint64_t x = Load_Digits(p);
      const std::uint64_t marks = Non_Digits(x);
      if (marks == 0) return nullptr;  // nine digits or more before the point
      const int bit = std::countr_zero(marks);
      const int n = bit >> 3;
      m = m * kTens[n] + Digits_Before(x, bit);
      p += n;
      digits += n;
    }
  }
  int power = 0;
  if (*p == '.') {
    const std::uint64_t x = Load_Digits(p + 1);
    const std::uint64_t marks = Non_Digits(x);
    if (marks == 0) return nullptr;  // eight fraction digits or more
    const int bit = std::countr_zero(marks);
    const int fraction = bit >> 3;
    m = m * kTens[fraction] + Digits_Before(x, bit);
    p += 1 + fraction;
    digits += fraction;
    power = -fraction;
  }
  if (digits == 0) return nullptr;  // a lone point or sign
  out.mantissa = m;
  if ((*p | 0x20) == 'e') {  // E or e, and no other byte
    const bool e_negative = p[1] == '-';
    p += 1 + (e_negative || p[1] == '+');
    int e = static_cast<unsigned char>(*p) - '0';
    if (static_cast<unsigned>(e) > 9) return nullptr;  // an exponent mark without digits
    ++p;
    for (int i = 0; i < 2; ++i) {  // up to three digits; a fourth is no end below
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      e = e * 10 + static_cast<int>(d);
      ++p;
    }
    power += e_negative ? -e : e;
  }
  out.power = power;
  return kEnds[static_cast<unsigned char>(*p)] ? p : nullptr;
}

}  // namespace textio

#endif  // TEXTIO_PLAIN_DECIMAL_H_
