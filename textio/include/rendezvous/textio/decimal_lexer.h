// The grammar of the short decimal real, written once: one lexer template from which both short
// lexers come, and the states they stop in, named by the real automaton's own transitions.
//
// Offers:
//   Short_Decimal      what a short lexer hands to the conversion: sign, digits as one integer,
//                      the power of ten (the point already counted);
//   Short_Lex          where it stopped, whether what it took is a whole short decimal, and how
//                      far the item automaton got there (Lex_State);
//   Lex_Decimal<Digits> the lexer: [-](digits[.digits]|.digits)[(E|e)[+-]digits], one pass, from
//                      a text with kShort_Decimal_Margin readable bytes. `Digits` says only how a
//                      run of digits is taken and which runs it declines; the order of the parts,
//                      the bytes that open each one, the sign, the point and the exponent mark
//                      are this template's alone. Instantiated for the byte lexer
//                      (short_decimal.h: Byte_Digits below, every run a byte at a time) and for
//                      the word lexer (plain_decimal.h: one digit before the point, the fraction
//                      by one 8-byte load), so the two cannot drift apart;
//   Ends_Short_Decimal a byte that ends a whole short decimal in every state it can stop in, and
//                      is no CR; derived from the automaton's table.
//
// Equal to the automaton by construction: every byte the template takes is a transition of
// kReal_Table that the compile-time checks below name, so over what it takes the automaton takes
// the same bytes and stands in the state Lex_State reports; a whole short decimal stops in a
// complete state. The lexer therefore takes a prefix of what the automaton takes, and a caller
// whose item is not of this shape continues the same cut from Lex_State (item_automaton.h).
//
// Memory ordering: none; pure functions over caller-owned text.
#ifndef RENDEZVOUS_TEXTIO_DECIMAL_LEXER_H_
#define RENDEZVOUS_TEXTIO_DECIMAL_LEXER_H_

#include "rendezvous/errors/export.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "rendezvous/textio/char_class.h"
#include "rendezvous/textio/item_automaton.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

struct Short_Decimal {
  std::uint64_t mantissa;  // the digits, at most 19 of them, as one integer
  int power;               // the value is mantissa x 10^power
  bool negative;
};

// Where a short lexer stopped: `ptr` is the first byte not taken; `whole`: the bytes taken are a
// short decimal and the Short_Decimal holds its value. The part it stopped in and the digits
// after the point give the item automaton's state there (Lex_State); the lexer itself keeps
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

// The states a short lexer stops in, each the automaton's transition on what the lexer took last.
namespace lexer_detail {
constexpr std::uint8_t After(std::uint8_t state, Char_Class c) {
  return kReal_Table.Next(state, c);
}
}  // namespace lexer_detail
inline constexpr std::uint8_t kLex_Sign = lexer_detail::After(kStart, Char_Class::Sign);    // "-"
inline constexpr std::uint8_t kLex_Whole = lexer_detail::After(kStart, Char_Class::Digit);  // "1"
inline constexpr std::uint8_t kLex_Point = lexer_detail::After(kLex_Whole, Char_Class::Decimal);
inline constexpr std::uint8_t kLex_Fraction = lexer_detail::After(kLex_Point, Char_Class::Digit);
inline constexpr std::uint8_t kLex_Mark = lexer_detail::After(kLex_Fraction, Char_Class::Exp);
inline constexpr std::uint8_t kLex_Exp_Sign = lexer_detail::After(kLex_Mark, Char_Class::Sign);
inline constexpr std::uint8_t kLex_Exp_Digits = lexer_detail::After(kLex_Mark, Char_Class::Digit);

namespace lexer_detail {
// Every other road the template takes leads to the same states: a run of digits stays where its
// first digit led, the point and the exponent mark lead to one state from each part they may
// follow, and an exponent digit after the exponent's sign is one after the mark.
static_assert(After(kLex_Sign, Char_Class::Digit) == kLex_Whole &&
              After(kLex_Whole, Char_Class::Digit) == kLex_Whole);
static_assert(After(kStart, Char_Class::Decimal) == kLex_Point &&
              After(kLex_Sign, Char_Class::Decimal) == kLex_Point);
static_assert(After(kLex_Fraction, Char_Class::Digit) == kLex_Fraction);
static_assert(After(kLex_Whole, Char_Class::Exp) == kLex_Mark &&
              After(kLex_Point, Char_Class::Exp) == kLex_Mark);
static_assert(After(kLex_Exp_Sign, Char_Class::Digit) == kLex_Exp_Digits &&
              After(kLex_Exp_Digits, Char_Class::Digit) == kLex_Exp_Digits);
// None of them is kStop, and a whole short decimal (digits, with exponent digits after a mark)
// stops where the item is complete; the parts before digits do not.
static_assert(kLex_Sign != kStop && kLex_Whole != kStop && kLex_Point != kStop &&
              kLex_Fraction != kStop && kLex_Mark != kStop && kLex_Exp_Sign != kStop &&
              kLex_Exp_Digits != kStop);
static_assert(kReal_Table.complete[kLex_Whole] && kReal_Table.complete[kLex_Point] &&
              kReal_Table.complete[kLex_Fraction] && kReal_Table.complete[kLex_Exp_Digits]);
static_assert(!kReal_Table.complete[kLex_Sign] && !kReal_Table.complete[kLex_Mark] &&
              !kReal_Table.complete[kLex_Exp_Sign]);

// A byte ends a whole short decimal when the automaton stops at it in every state such an item
// can stop in; a CR never does (the reader looks past it to the byte after it).
inline constexpr std::array<bool, 256> kEnds = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const Char_Class k = Class_Of(static_cast<unsigned char>(c));
    bool ends = true;
    for (std::uint8_t s : {kLex_Whole, kLex_Point, kLex_Fraction, kLex_Exp_Digits})
      ends = ends && After(s, k) == kStop;
    t[c] = ends && c != '\r';
  }
  return t;
}();
}  // namespace lexer_detail

// True when `c`, the byte after a whole short decimal, cannot continue the item and is no CR: a
// blank, a delimiter, a sign or a letter other than E and e.
inline bool Ends_Short_Decimal(unsigned char c) {
  return lexer_detail::kEnds[c];
}

// A run of digits as a lexer's Digits policy takes it: `taken` bytes (negative: the policy
// declines the item) that scale the mantissa by 10^places.
struct Digit_Run {
  int taken;
  int places;
};

// The lexer. `Digits` offers
//   int Whole(const char* p, std::uint64_t& m)        the digits before the point into m;
//   Digit_Run Fraction(const char* p, std::uint64_t& m)  the digits after it;
//   int Exponent(const char*& p, unsigned& e)         the exponent's digits into e, and p
//                                                     moved past them (by a constant in each
//                                                     branch: the inlined lexer then keeps
//                                                     constant offsets from p);
//   static bool Fits(int digits)                      whether m holds that many digits exactly;
// where a negative count declines the item, and the two ends of a lex, each given where it
// stopped, the digits after the point and the part it stopped in:
//   Result Stop(p, fraction, part)   what was taken is no whole short decimal;
//   Result Whole_Item(p, fraction, part)  it is one, and the Short_Decimal holds its value.
// Requires kShort_Decimal_Margin readable bytes at `p`; `out` is meaningful only after a whole
// item. Never takes a byte the item automaton would not take.
template <typename Digits>
inline typename Digits::Result Lex_Decimal(const char* p, Short_Decimal& out, Digits& digits) {
  out.negative = *p == '-';  // kLex_Sign; a '+' is left to the automaton
  p += out.negative;
  std::uint64_t m = 0;
  const int whole = digits.Whole(p, m);  // kLex_Whole
  if (whole < 0) return digits.Stop(p, 0, Short_Lex::Mantissa);
  p += whole;
  Digit_Run fraction{0, 0};
  if (*p == '.') {  // kLex_Point
    ++p;
    fraction = digits.Fraction(p, m);  // kLex_Fraction
    if (fraction.taken < 0) return digits.Stop(p, 0, Short_Lex::Mantissa);
    p += fraction.taken;
  }
  if (!Digits::Fits(whole + fraction.taken))
    return digits.Stop(p, fraction.taken, Short_Lex::Mantissa);
  out.mantissa = m;
  if ((*p | 0x20) != 'e') {  // E or e, and no other byte
    out.power = -fraction.places;
    return digits.Whole_Item(p, fraction.taken, Short_Lex::Mantissa);
  }
  ++p;  // kLex_Mark
  const bool e_negative = *p == '-';
  p += e_negative || *p == '+';  // kLex_Exp_Sign
  unsigned e = 0;
  const int n = digits.Exponent(p, e);  // kLex_Exp_Digits
  if (n <= 0) return digits.Stop(p, fraction.taken, Short_Lex::Exp_Mark);
  if (n > 4) return digits.Stop(p, fraction.taken, Short_Lex::Exp_Digits);
  out.power = (e_negative ? -static_cast<int>(e) : static_cast<int>(e)) - fraction.places;
  // Never at the end: under the margin.
  return digits.Whole_Item(p, fraction.taken, Short_Lex::Exp_Digits);
}

// The item automaton's state after the bytes [first, lex.ptr) that Lex_Decimal<Byte_Digits> took
// from `first`: from the part it stopped in, the digits after the point, and the last byte taken.
inline std::uint8_t Lex_State(const char* first, const Short_Lex& lex) {
  const char* const p = lex.ptr;
  switch (lex.part) {
    case Short_Lex::Exp_Digits:
      return kLex_Exp_Digits;
    case Short_Lex::Exp_Mark:
      return (p[-1] | 0x20) == 'e' ? kLex_Mark : kLex_Exp_Sign;
    case Short_Lex::Mantissa:
      break;
  }
  if (lex.fraction > 0) return kLex_Fraction;
  if (p == first) return kStart;
  switch (p[-1]) {
    case '.':
      return kLex_Point;
    case '-':
      return kLex_Sign;
    default:
      return kLex_Whole;
  }
}

namespace lexer_detail {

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

}  // namespace lexer_detail

// The byte lexer's policy: every run a byte at a time, up to 20 digits before and after the point
// (19 in all are exact) and 5 exponent digits (4 are taken); it declines nothing.
struct Byte_Digits {
  using Result = Short_Lex;
  static Short_Lex Stop(const char* p, int fraction, Short_Lex::Part_Enum part) {
    return {p, fraction, part, false};
  }
  static Short_Lex Whole_Item(const char* p, int fraction, Short_Lex::Part_Enum part) {
    return {p, fraction, part, true};
  }
  static int Whole(const char* p, std::uint64_t& m) { return lexer_detail::Take_Digits<20>(p, m); }
  static Digit_Run Fraction(const char* p, std::uint64_t& m) {
    const int n = lexer_detail::Take_Digits<20>(p, m);
    return {n, n};
  }
  static int Exponent(const char*& p, unsigned& e) {
    const int n = lexer_detail::Take_Digits<5>(p, e);
    p += n;
    return n;
  }
  static bool Fits(int digits) { return digits != 0 && digits <= 19; }  // up to 19 m is exact
};

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_DECIMAL_LEXER_H_
