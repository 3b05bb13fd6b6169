// The first road for the common real item: the exponent form with one digit before the point,
// its fraction taken a word at a time.
//
// Offers:
//   Lex_Plain_Decimal  the word lexer: the lexer template of decimal_lexer.h with the policy
//                      Word_Digits, which takes one digit before the point, the fraction by one
//                      8-byte load, and declines every other run. It takes
//                      [-]digit.[digits][(E|e)[sign]digits] from a text with
//                      kShort_Decimal_Margin readable bytes, where the item has at most 7 digits
//                      after the point and 1 or 2 exponent digits, and ends at a byte that cannot
//                      continue any real item and is no CR (Ends_Short_Decimal); fills a
//                      Short_Decimal and returns the item's end, the look-ahead byte. Any other
//                      text: nullptr, and the caller takes the byte lexer of short_decimal.h, the
//                      same template with every run taken a byte at a time. Where this one takes
//                      an item, it takes what the item automaton would take (decimal_lexer.h says
//                      why), and the Short_Decimal has the item's value;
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
#ifndef RENDEZVOUS_TEXTIO_PLAIN_DECIMAL_H_
#define RENDEZVOUS_TEXTIO_PLAIN_DECIMAL_H_

#include "rendezvous/errors/export.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "rendezvous/textio/decimal_lexer.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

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

}  // namespace plain_detail

// The word lexer's policy: one digit and the point before the fraction, which is taken as eight
// places by one load (eight digits or more are declined), and one or two exponent digits.
class Word_Digits {
 public:
  explicit Word_Digits(int& places_guess) : places_guess_(places_guess) {}

  // The end of the item, the look-ahead byte, or nullptr: the caller takes the byte lexer.
  using Result = const char*;
  static const char* Stop(const char*, int, Short_Lex::Part_Enum) { return nullptr; }
  static const char* Whole_Item(const char* p, int, Short_Lex::Part_Enum) {
    return Ends_Short_Decimal(static_cast<unsigned char>(*p)) ? p : nullptr;
  }

  // One digit, and the point after it: the exponent form. Any other start is declined.
  static int Whole(const char* p, std::uint64_t& m) {
    const unsigned first = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (first > 9 || p[1] != '.') [[unlikely]]
      return -1;
    m = first;
    return 1;
  }

  // The fraction as eight places, its missing digits zeros: m x 10^8 + the eight. The bytes after
  // the digits are masked off, so only the pointer needs their count.
  Digit_Run Fraction(const char* p, std::uint64_t& m) {
    const std::uint64_t x = plain_detail::Load_Digits(p);
    const std::uint64_t marks = plain_detail::Non_Digits(x);
    if (marks == 0) [[unlikely]]
      return {-1, 0};  // eight fraction digits or more
    m = m * std::uint64_t{100000000} + Eight_Digits_Value(x & ((marks ^ (marks - 1)) >> 8));
    // The guess is the count of the last item's places: while it holds, where the item goes on
    // comes from a register, not from this item's loads.
    const int places = std::countr_zero(marks) >> 3;
    int guess = places_guess_;
    asm("" : "+r"(guess));
    if (places != guess) [[unlikely]] {
      places_guess_ = places;
      guess = plain_detail::As_Branch(places);
    }
    return {guess, 8};
  }

  // Two digits, the common exponent, or one; a third is no end (Ends_Short_Decimal).
  static int Exponent(const char*& p, unsigned& e) {
    const unsigned high = static_cast<unsigned char>(*p) - unsigned{'0'};
    const unsigned low = static_cast<unsigned char>(p[1]) - unsigned{'0'};
    if (high <= 9 && low <= 9) [[likely]] {  // laid out as the straight road
      e = high * 10 + low;
      p += 2;
      return 2;
    }
    if (high <= 9) {
      e = high;
      p += 1;
      return 1;
    }
    return 0;  // an exponent mark without digits
  }

  static bool Fits(int) { return true; }  // at most 1 + 7 digits

 private:
  int& places_guess_;
};

// Requires kShort_Decimal_Margin readable bytes at `p`. `out` is meaningful only when the result
// is not nullptr; its mantissa is then below 10^9.
inline const char* Lex_Plain_Decimal(const char* p, Short_Decimal& out, int& places_guess) {
  Word_Digits digits(places_guess);
  return Lex_Decimal(p, out, digits);
}

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_PLAIN_DECIMAL_H_
