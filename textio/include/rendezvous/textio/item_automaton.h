// The item grammar as one automaton, and the one cut that walks it.
//
// Offers:
//   Item_Kind, Item_Max        integer or real, and the most characters of one item;
//   Cut_State, Cut_Table       the states of the automaton and its table, indexed by state and
//                              class (kStop: "this character cannot continue the item"; an item
//                              is complete when it stops in a state marked `complete`);
//   kInteger_Table, kReal_Table, Table_Of  the two tables, built at compile time;
//   Cut                        the cut itself: takes the bytes of a byte source while they can
//                              continue an item, from a given state, and says why it stopped. The
//                              window step walks it over a range of memory (Cut_Item) and the
//                              reader's byte step over the bytes it reads one at a time, so both
//                              are this one loop over this one table;
//   Item_Text                  the characters of one complete item and the classes among them,
//                              the only thing the value units (integer_value.h, real_value.h)
//                              read.
// The grammar, with accepted and rejected examples, is in get.h. The short lexers
// (decimal_lexer.h) take a prefix of what this automaton takes, and name the states they stop in
// by this table's transitions.
//
// Memory ordering: none; constants and pure functions over caller-owned text.
#ifndef RENDEZVOUS_TEXTIO_ITEM_AUTOMATON_H_
#define RENDEZVOUS_TEXTIO_ITEM_AUTOMATON_H_

#include "rendezvous/errors/export.h"

#include <cstddef>
#include <cstdint>

#include "rendezvous/textio/char_class.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

enum class Item_Kind : std::uint8_t { Integer, Real };

// The most characters of one item: a further character that could continue it is a DATA_ERROR.
inline constexpr std::size_t kInteger_Item_Max = 256;
inline constexpr std::size_t kReal_Item_Max = 512;
constexpr std::size_t Item_Max(Item_Kind kind) {
  return kind == Item_Kind::Integer ? kInteger_Item_Max : kReal_Item_Max;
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

  constexpr std::uint8_t Next(std::uint8_t state, Char_Class c) const {
    return next[state][static_cast<int>(c)];
  }
};

namespace automaton_detail {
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
}  // namespace automaton_detail

inline constexpr Cut_Table kInteger_Table = automaton_detail::Make_Table(Item_Kind::Integer);
inline constexpr Cut_Table kReal_Table = automaton_detail::Make_Table(Item_Kind::Real);
constexpr const Cut_Table& Table_Of(Item_Kind kind) {
  return kind == Item_Kind::Integer ? kInteger_Table : kReal_Table;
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
  Ended,     // the next byte cannot continue the item
  Ran_Out,   // the source has no next byte and the item could go on
  Too_Long,  // the next byte could continue the item, but the item already has Item_Max characters
};

// The cut. `Bytes` is a byte source with
//   int Peek()   the next byte (0..255), or a negative value when there is none;
//   void Take()  makes the next byte part of the item and moves on to the one after it.
// Takes bytes while the table lets them continue the item, at most `room` of them, from `state`
// with the classes `seen`; leaves in `state` and `seen` the state and classes after the last byte
// taken. The source stands at the byte that stopped the cut, if any. Always inline: out of line,
// the source's position would go through memory on every byte.
template <typename Bytes>
[[gnu::always_inline]] inline Cut_Stop Cut(const Cut_Table& table, std::size_t room, Bytes& in,
                                           std::uint8_t& state, std::uint16_t& seen) {
  std::uint8_t s = state;
  std::uint16_t classes = seen;
  Cut_Stop stop;
  for (;;) {
    const int c = in.Peek();
    if (c < 0) {
      stop = Cut_Stop::Ran_Out;
      break;
    }
    const Char_Class k = kClasses[static_cast<unsigned char>(c)];
    const std::uint8_t next = table.next[s][static_cast<int>(k)];
    if (next == kStop) {
      stop = Cut_Stop::Ended;
      break;
    }
    if (room == 0) {
      stop = Cut_Stop::Too_Long;
      break;
    }
    --room;
    in.Take();
    s = next;
    classes |= Seen_Bit(k);
  }
  state = s;
  seen = classes;
  return stop;
}

struct Cut_Result {
  const char* ptr;  // one past the last character taken
  Cut_Stop stop;
  std::uint8_t state;  // the automaton's state after the last character taken
};

// The cut over the range [first, last): from the state `state` with `taken` characters already
// in the item (the window step resumes this way). Adds the classes taken to `seen`.
inline Cut_Result Cut_Item(const Cut_Table& table, std::size_t max, const char* first,
                           const char* last, std::uint8_t state, std::size_t taken,
                           std::uint16_t& seen) {
  struct Range_Bytes {
    const char* p;
    const char* last;
    int Peek() const { return p != last ? static_cast<unsigned char>(*p) : -1; }
    void Take() { ++p; }
  } in{first, last};
  const Cut_Stop stop = Cut(table, max - taken, in, state, seen);
  return {in.p, stop, state};
}

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_ITEM_AUTOMATON_H_
