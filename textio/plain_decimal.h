// The first road for the common real item: the exponent form with one digit before the point,
// its fraction taken a word at a time.
//
// Offers:
//   Lex_Plain_Decimal  takes [-]digit.[digits][(E|e)[sign]digits] from a text with
//                      kShort_Decimal_Margin readable bytes, where the item has at most 7 digits
//                      after the point and 1 or 2 exponent digits, and ends at a byte that cannot
//                      continue any real item and is no CR; fills a Short_Decimal
//                      (short_decimal.h) and returns the item's end, the look-ahead byte. Any
//                      other text: nullptr, and the caller takes the byte lexer of
//                      short_decimal.h, which cuts every item. Where this one takes an item, it
//                      takes what the item automaton (scan.h) would take, and the Short_Decimal
//                      has the item's value;
//   Eight_Digits_Value the value of eight digit bytes, the first the most significant.
//
//   taken:   "-1.234567E+02 "  "3.\n"  "1.5 "  "1.5e23 "  "-0.0000001E-2 "  "9.9999999 "
//   nullptr: "12.5 "  ".5 "  "3 "  "+1.5 "  "1.12345678 "  "1.5_ "  "1.5.5 "  "1.5E "  "1.5E123 "
//            "1.5\r\n"
//
// Why a word: the fraction's digits are found by one 8-byte load and a few masks (a digit byte
// xor '0' is below 10) and joined by two products, instead of one compare and branch per byte; it
// is taken as eight places (its missing digits zeros), which needs no shift by its count. Where
// the item goes on depends on that count; it is turned back into a branch (the caller's guess,
// the last item's count, else As_Branch), so that the next item does not wait for this one's
// loads. Items with more than one digit before the point are left to the byte lexer, whose count
// of those digits varies from item to item. Reads at most 15 bytes.
// Memory ordering: none; pure functions over caller-owned text.
#ifndef TEXTIO_PLAIN_DECIMAL_H_
#define TEXTIO_PLAIN_DECIMAL_H_

#include "errors/export.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/scan.h"
#include "textio/short_decimal.h"

RENDEZVOUS_EXPORT_BEGIN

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

// `n` (0..7), with its value coming from a branch instead of from the bytes it was counted in:
// each case yields a constant that the compiler may not merge with the others. The count of a
// run of digits decides where the rest of the item lies; as data it would make every later load
// of this item and of the next wait for this one's load and masks, while a branch is predicted
// (on text whose items have one shape, always) and lets the next item start at once.
inline int As_Branch(int n) {
  auto opaque = [](int k) {
    asm("" : "+r"(k));
    return k;
  };
  switch (n) {
    case 0:
      return opaque(0);
    case 1:
      return opaque(1);
    case 2:
      return opaque(2);
    case 3:
      return opaque(3);
    case 4:
      return opaque(4);
    case 5:
      return opaque(5);
    case 6:
      return opaque(6);
    default:
      return opaque(7);
  }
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
// is not nullptr; its mantissa is then below 10^9.
inline const char* Lex_Plain_Decimal(const char* p, Short_Decimal& out, int& places_guess) {
  using namespace plain_detail;
  out.negative = *p == '-';
  p += out.negative;
  // One digit and the point: the exponent form. Any other start is left to the byte lexer.
  const unsigned first = static_cast<unsigned char>(*p) - unsigned{'0'};
  if (first > 9 || p[1] != '.') return nullptr;
  // The fraction as eight places, its missing digits zeros: first x 10^8 + the eight, power -8.
  // The bytes after the digits are masked off, so only the pointer needs their count.
  const std::uint64_t x = Load_Digits(p + 2);
  const std::uint64_t marks = Non_Digits(x);
  if (marks == 0) return nullptr;  // eight fraction digits or more
  const std::uint64_t m =
      first * std::uint64_t{100000000} + Eight_Digits_Value(x & ((marks ^ (marks - 1)) >> 8));
  // The guess is the count of the last item's places: while it holds, where the item goes on
  // comes from a register, not from this item's loads.
  const int places = std::countr_zero(marks) >> 3;
  int guess = places_guess;
  asm("" : "+r"(guess));
  if (places != guess) [[unlikely]] {
    places_guess = places;
    guess = As_Branch(places);
  }
  p += 2 + guess;
  int power = -8;
  out.mantissa = m;
  if ((*p | 0x20) == 'e') {  // E or e, and no other byte
    const bool e_negative = p[1] == '-';
    p += 1 + (e_negative || p[1] == '+');
    int e;
    const unsigned high = static_cast<unsigned char>(*p) - unsigned{'0'};
    const unsigned low = static_cast<unsigned char>(p[1]) - unsigned{'0'};
    if (high <= 9 && low <= 9) {  // two digits, the common exponent; a third is no end below
      e = static_cast<int>(high * 10 + low);
      p += 2;
    } else if (high <= 9) {
      e = static_cast<int>(high);
      p += 1;
    } else {
      return nullptr;  // an exponent mark without digits
    }
    power += e_negative ? -e : e;
  }
  out.power = power;
  return kEnds[static_cast<unsigned char>(*p)] ? p : nullptr;
}

}  // namespace textio

RENDEZVOUS_EXPORT_END

#endif  // TEXTIO_PLAIN_DECIMAL_H_
