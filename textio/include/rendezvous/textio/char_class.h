// The character classes of the item grammar, and the byte tests every reader shares.
//
// Offers:
//   Char_Class / Class_Of  the class of a byte (the point is a Decimal; the integer automaton
//                          never takes it, so for integer items it acts as a Delim);
//   Seen_Bit               a class as one bit of a set of classes;
//   Is_Skipped             the bytes passed over before an item;
//   Past_Crs               past a run of CRs, for either byte type;
//   Digit_Value            the value of a digit character in any base up to 16.
// Depends on nothing: the automaton (item_automaton.h), the lexers and the value units all build
// on it.
// Memory ordering: none; constants and pure functions.
#ifndef RENDEZVOUS_TEXTIO_CHAR_CLASS_H_
#define RENDEZVOUS_TEXTIO_CHAR_CLASS_H_

#include "rendezvous/errors/export.h"

#include <array>
#include <cstdint>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

enum class Char_Class : std::uint8_t {
  Digit,       // 0-9
  Underscore,  // _
  Sign,        // + -
  Sharp,       // #
  Colon,       // :
  Exp,         // E e
  Ex_Digit,    // every other letter
  Decimal,     // the point (a Delim in integer items: the integer table never takes it)
  Blank,       // space, horizontal tab
  Delim,       // everything else: control characters (LF, FF, CR), bytes 128-255, punctuation
};
inline constexpr int kClass_Count = 10;

namespace class_detail {
constexpr std::array<Char_Class, 256> Make_Classes() {
  std::array<Char_Class, 256> t{};
  for (auto& c : t) c = Char_Class::Delim;
  for (int c = '0'; c <= '9'; ++c) t[c] = Char_Class::Digit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = Char_Class::Ex_Digit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = Char_Class::Ex_Digit;
  t['E'] = t['e'] = Char_Class::Exp;
  t['_'] = Char_Class::Underscore;
  t['+'] = t['-'] = Char_Class::Sign;
  t['#'] = Char_Class::Sharp;
  t[':'] = Char_Class::Colon;
  t['.'] = Char_Class::Decimal;
  t[' '] = t['\t'] = Char_Class::Blank;
  return t;
}
}  // namespace class_detail

inline constexpr std::array<Char_Class, 256> kClasses = class_detail::Make_Classes();
constexpr Char_Class Class_Of(unsigned char c) {
  return kClasses[c];
}

// Bit of a class in a set of classes (Item_Text::seen).
constexpr std::uint16_t Seen_Bit(Char_Class c) {
  return std::uint16_t(1u << static_cast<int>(c));
}

// Bytes passed over before an item: blanks, line terminators and page terminators.
inline bool Is_Skipped(unsigned char c) {
  // One test whichever of them it is: matrix text mixes spaces and line ends unpredictably.
  constexpr std::uint64_t kSkipped = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\f';
  return c <= ' ' && ((kSkipped >> c) & 1u);
}

// Past a run of CRs starting at p: the first byte that is not CR, or `last`.
template <typename Byte>
const Byte* Past_Crs(const Byte* p, const Byte* last) {
  while (p != last && *p == '\r') ++p;
  return p;
}

// The value of a digit character: 0-9, then A-F / a-f as 10-15; 255 for any other letter.
inline unsigned Digit_Value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 255;
}

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_CHAR_CLASS_H_
