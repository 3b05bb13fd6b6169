// The parse cores that every read of an item goes through: cut one integer or real item out of a
// text and convert it.
//
// Offers:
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
// With them, for their callers, the units they build on: the character classes (char_class.h),
// the automaton and its cut (item_automaton.h), the error kinds (scan_error.h). The cores cut
// with Cut_Item and hand the Item_Text to the value units (integer_value.h, real_value.h), which
// know nothing of the cores. The console layer (reader.h) runs the cores over its input window and
// maps Scan_Error to the project's exceptions: End_Of_Input to END_ERROR, every other error to
// DATA_ERROR.
//
// Memory ordering: none; pure functions over caller-owned text.
#ifndef RENDEZVOUS_TEXTIO_SCAN_H_
#define RENDEZVOUS_TEXTIO_SCAN_H_

#include "rendezvous/errors/export.h"

#include <cstddef>
#include <cstdint>

#include "rendezvous/textio/char_class.h"
#include "rendezvous/textio/item_automaton.h"
#include "rendezvous/textio/scan_error.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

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

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_SCAN_H_
