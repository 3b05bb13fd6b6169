// Cutting one integer or real item out of a text and converting it: character classes, the item
// automaton, and the parse cores that every read of an item goes through.
//
// Offers:
//   Char_Class / Class_Of      the class of a byte (the point is a Decimal only in real items);
//   Cut_Item                   takes the longest run of characters that can continue an item and
//                              reports where and why it stopped; fills an Item_Text, the only thing
//                              the conversions (integer_value.h, real_value.h) read;
//   Scan_Integer_Item / Scan_Real_Item  the cores: cut and convert one item whose first
//                              characters may already have been taken (Cut_Progress), over a range
//                              that is either the whole rest of the input or a window of it. Range
//                              in, {ptr, error} out, `ptr` at the character after the item (the
//                              look-ahead); no allocation, no throw. Over a window an item that
//                              reaches its end, or stops at a CR, is Undecided: the caller
//                              continues the cut from the progress handed back once it has more
//                              input;
//   Scan_Integer / Scan_Real   the whole free-format read over a plain text whose end is the end
//                              of the input: skip, then the core.
// The console layer (reader.h) runs the cores over its input window and maps Scan_Error to the
// project's exceptions: End_Of_Input to END_ERROR, every other error to DATA_ERROR.
//
// The automaton (states below) is a table indexed by state and class; kStop means "this character
// cannot continue the item". An item is complete when it stops in a state marked `complete`. The
// grammar, with accepted and rejected examples, is in get.h.
//
// Memory ordering: none; pure functions over caller-owned text.
#ifndef TEXTIO_SCAN_H_
#define TEXTIO_SCAN_H_

#include "errors/export.h"

#include <array>
#include <cstddef>
#include <cstdint>

RENDEZVOUS_EXPORT_BEGIN

namespace textio {

enum class Item_Kind : std::uint8_t { Integer, Real };

// The most characters of one item: a further character that could continue it is a DATA_ERROR.
inline constexpr std::size_t kInteger_Item_Max = 256;
inline constexpr std::size_t kReal_Item_Max = 512;
constexpr std::size_t Item_Max(Item_Kind kind) {
  return kind == Item_Kind::Integer ? kInteger_Item_Max : kReal_Item_Max;
}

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

namespace scan_detail {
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
}  // namespace scan_detail

inline constexpr std::array<Char_Class, 256> kClasses = scan_detail::Make_Classes();
constexpr Char_Class Class_Of(unsigned char c) {
  return kClasses[c];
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

// True when `c`, the byte after a plain decimal real, cannot continue the item: after each form
// of [-](digits[.digits]|.digits)[(E|e)[+-]digits] only a Digit, Underscore, Sharp, Colon, Exp
// or Decimal could (CR aside, which the caller looks past).
constexpr bool Ends_Plain_Decimal(unsigned char c) {
  constexpr unsigned kEnders =
      1u << static_cast<int>(Char_Class::Blank) | 1u << static_cast<int>(Char_Class::Delim) |
      1u << static_cast<int>(Char_Class::Sign) | 1u << static_cast<int>(Char_Class::Ex_Digit);
  return (kEnders >> static_cast<int>(Class_Of(c))) & 1u;  // one test: blank or line end alike
}

// States of the item automaton. The based states come twice, once for each opener, so that only
// the opener closes the based part.
enum Cut_State : std::uint8_t {
  kStart,       // nothing taken
  kSign,        // a sign
  kInt,         // a numeral (complete)
  kInt_Under,   // an underscore in the numeral
  kPoint,       // the point of a decimal real (complete: "3." and "." are items)
  kFrac,        // a fraction digit (complete)
  kFrac_Under,  // an underscore in the fraction (complete: "1.5_" is an item)
  kBased,       // first of the based states opened by '#'; kBased + kBased_Span for ':'
  kBased_Int = kBased + 1,
  kBased_Int_Under = kBased + 2,
  kBased_Point = kBased + 3,
  kBased_Frac = kBased + 4,
  kBased_Frac_Under = kBased + 5,
  kBased_Span = 6,
  kClosed = kBased + 2 * kBased_Span,  // the based part closed (complete)
  kExp,                                // E or e
  kExp_Sign,                           // its sign
  kExp_Digit,                          // an exponent digit (complete)
  kExp_Under,                          // an underscore in the exponent
  kState_Count,
};
inline constexpr std::uint8_t kStop = 0xFF;

struct Cut_Table {
  std::uint8_t next[kState_Count][kClass_Count];
  bool complete[kState_Count];
};

namespace scan_detail {
constexpr Cut_Table Make_Table(Item_Kind kind) {
  const bool real = kind == Item_Kind::Real;
  Cut_Table t{};
  for (auto& row : t.next)
    for (auto& cell : row) cell = kStop;
  auto set = [&t](int state, Char_Class c, int next) {
    t.next[state][static_cast<int>(c)] = static_cast<std::uint8_t>(next);
  };
  using C = Char_Class;
  set(kStart, C::Digit, kInt);
  set(kStart, C::Sign, kSign);
  set(kSign, C::Digit, kInt);
  set(kInt, C::Digit, kInt);
  set(kInt, C::Underscore, kInt_Under);
  set(kInt, C::Sharp, kBased);
  set(kInt, C::Colon, kBased + kBased_Span);
  set(kInt, C::Exp, kExp);
  set(kInt_Under, C::Digit, kInt);
  if (real) {
    set(kStart, C::Decimal, kPoint);
    set(kSign, C::Decimal, kPoint);
    set(kInt, C::Decimal, kPoint);
    set(kPoint, C::Digit, kFrac);
    set(kPoint, C::Exp, kExp);
    set(kFrac, C::Digit, kFrac);
    set(kFrac, C::Underscore, kFrac_Under);
    set(kFrac, C::Exp, kExp);
    set(kFrac_Under, C::Digit, kFrac);
    set(kFrac_Under, C::Exp, kExp);  // "1.5_E3": the fraction ended, its exponent follows
  }
  for (int span = 0; span < 2; ++span) {
    const int b = kBased + span * kBased_Span;
    const C closer = span == 0 ? C::Sharp : C::Colon;
    for (C x : {C::Digit, C::Exp, C::Ex_Digit}) {
      set(b, x, b + 1);
      set(b + 1, x, b + 1);
      set(b + 2, x, b + 1);
      if (real) {
        set(b + 3, x, b + 4);
        set(b + 4, x, b + 4);
        set(b + 5, x, b + 4);
      }
    }
    set(b + 1, C::Underscore, b + 2);
    if (real) {
      if (span == 0) set(b, C::Decimal, b + 3);  // "16#.8#"; after ':' a point may not follow
      set(b + 1, C::Decimal, b + 3);
      set(b + 3, closer, kClosed);
      set(b + 4, closer, kClosed);
      set(b + 4, C::Underscore, b + 5);
    } else {
      set(b + 1, closer, kClosed);
    }
  }
  set(kClosed, C::Exp, kExp);
  set(kExp, C::Sign, kExp_Sign);
  set(kExp, C::Digit, kExp_Digit);
  set(kExp_Sign, C::Digit, kExp_Digit);
  set(kExp_Digit, C::Digit, kExp_Digit);
  set(kExp_Digit, C::Underscore, kExp_Under);
  set(kExp_Under, C::Digit, kExp_Digit);
  for (int s : {int{kInt}, int{kClosed}, int{kExp_Digit}}) t.complete[s] = true;
  if (real)
    for (int s : {int{kPoint}, int{kFrac}, int{kFrac_Under}}) t.complete[s] = true;
  return t;
}
}  // namespace scan_detail

inline constexpr Cut_Table kInteger_Table = scan_detail::Make_Table(Item_Kind::Integer);
inline constexpr Cut_Table kReal_Table = scan_detail::Make_Table(Item_Kind::Real);
constexpr const Cut_Table& Table_Of(Item_Kind kind) {
  return kind == Item_Kind::Integer ? kInteger_Table : kReal_Table;
}

// Bit of a class in Item_Text::seen.
constexpr std::uint16_t Seen_Bit(Char_Class c) {
  return std::uint16_t(1u << static_cast<int>(c));
}

// What the lexer hands to the conversion: the characters of one complete item, and the classes
// that occur in it (so that the conversion can take its short road for plain decimal items).
struct Item_Text {
  const char* first;
  const char* last;
  Item_Kind kind;
  std::uint16_t seen;  // Seen_Bit of every class taken
};

enum class Cut_Stop : std::uint8_t {
  Ended,     // *ptr cannot continue the item
  Ran_Out,   // ptr == last and the item could go on
  Too_Long,  // *ptr could continue the item, but the item already has Item_Max characters
};

struct Cut_Result {
  const char* ptr;  // one past the last character taken
  Cut_Stop stop;
  std::uint8_t state;  // the automaton's state after the last character taken
};

// Takes characters from [first, last) while they can continue an item of `kind`, from the state
// `state` with `taken` characters already in the item (the byte-by-byte reader resumes this way).
// Adds the classes taken to `seen`.
inline Cut_Result Cut_Item(const Cut_Table& table, std::size_t max, const char* first,
                           const char* last, std::uint8_t state, std::size_t taken,
                           std::uint16_t& seen) {
  const char* p = first;
  const std::size_t room = max - taken;
  const char* limit = static_cast<std::size_t>(last - first) > room ? first + room : last;
  std::uint16_t classes = seen;
  for (; p != limit; ++p) {
    const Char_Class c = kClasses[static_cast<unsigned char>(*p)];
    const std::uint8_t next = table.next[state][static_cast<int>(c)];
    if (next == kStop) {
      seen = classes;
      return {p, Cut_Stop::Ended, state};
    }
    state = next;
    classes |= Seen_Bit(c);
  }
  seen = classes;
  if (p == last) return {p, Cut_Stop::Ran_Out, state};
  const Char_Class c = kClasses[static_cast<unsigned char>(*p)];
  if (table.next[state][static_cast<int>(c)] == kStop) return {p, Cut_Stop::Ended, state};
  return {p, Cut_Stop::Too_Long, state};
}

// Why a read failed. End_Of_Input is END_ERROR; Undecided is no outcome yet; all others are
// DATA_ERROR.
enum class Scan_Error : std::uint8_t {
  None,
  End_Of_Input,       // nothing but blanks and terminators before the end of the input
  Incomplete,         // the item stops where it is not complete (ptr at the offending character)
  Too_Long,           // the item outgrows its buffer (ptr at the offending character)
  Bad_Base,           // a base outside 2..16
  Bad_Digit,          // a digit not below the base, or a letter that is no digit
  Negative_Exponent,  // an integer item with a - before its exponent
  Overflow,           // beyond the 32-bit integer range or the 64-bit real range
  Undecided,          // over a window: the cut reached its end or a CR (ptr where it stopped)
};

const char* Scan_Error_Name(Scan_Error error);

struct Scan_Result {
  const char* ptr;  // the look-ahead character (or `last`); Undecided: where the cut stopped
  Scan_Error error;
};

// How far the cut of an item has got: the automaton's state after the characters taken, and the
// classes among them. A cut that starts afresh is the default.
struct Cut_Progress {
  std::uint8_t state = kStart;
  std::uint16_t seen = 0;
};

// What the end of the range stands for.
enum class Range_End : std::uint8_t {
  Input,   // the end of the input; the text is taken as it is (no CR is dropped)
  Window,  // more input may follow; a run of CRs stands for the byte after it
};

// The cores: one item whose characters [first, from) have been taken with `progress`, cut on from
// `from` and converted. On Undecided, `progress` holds the cut up to `ptr` and nothing else is
// decided; otherwise `ptr` is the look-ahead character: after a run of CRs over a window, `last`
// when the input ends behind the item. On Incomplete or Too_Long `ptr` is the offending
// character; on a value error the item is [first, ptr) (with CRs, over a window, before ptr).
// `value` is written only on success. Requires first <= from <= last and [first, from) at most
// Item_Max characters.
Scan_Result Scan_Integer_Item(const char* first, const char* from, const char* last, Range_End end,
                              Cut_Progress& progress, std::int32_t& value) noexcept;
Scan_Result Scan_Real_Item(const char* first, const char* from, const char* last, Range_End end,
                           Cut_Progress& progress, double& value) noexcept;

// Reads one item from [first, last), the end of the range being the end of the input. The text
// is taken as it is: no CR is dropped (that happens where bytes come from the operating system).
// On success `ptr` is at the look-ahead character (or `last`); on Incomplete or Too_Long at the
// offending character; on a value error just past the item. `value` is written only on success.
Scan_Result Scan_Integer(const char* first, const char* last, std::int32_t& value) noexcept;
Scan_Result Scan_Real(const char* first, const char* last, double& value) noexcept;

}  // namespace textio

RENDEZVOUS_EXPORT_END

#endif  // TEXTIO_SCAN_H_
