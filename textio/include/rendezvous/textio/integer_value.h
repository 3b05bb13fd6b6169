// The value of an integer item.
//
// Offers Integer_Value: the 32-bit value of an item that the automaton of item_automaton.h has cut
// and found complete. The magnitude is built as an unsigned 32-bit number, first in base 10; at
// the opening # or : it becomes the base (2..16) and building starts again in that base; every
// digit (Digit_Value, char_class.h) must be below the current base; the magnitude may never pass
// 4294967295. An exponent multiplies the
// magnitude by the base that many times, under the same rule; a - before the exponent fails, even
// for an exponent of 0. Positive values go up to 2147483647, negative ones down to -2147483648.
//
//   "42" 42   "-17" -17   "1_000" 1000   "1e+3" 1000   "16:ff:" 255   "16#F#E1" 240
//   "2147483648" Overflow   "1E-1" Negative_Exponent   "17#1#" Bad_Base   "16#G#" Bad_Digit
//
// Memory ordering: none; a pure function.
#ifndef RENDEZVOUS_TEXTIO_INTEGER_VALUE_H_
#define RENDEZVOUS_TEXTIO_INTEGER_VALUE_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

#include "rendezvous/textio/char_class.h"
#include "rendezvous/textio/item_automaton.h"
#include "rendezvous/textio/scan_error.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// Requires `item` complete for Item_Kind::Integer. Writes `value` only on Scan_Error::None.
Scan_Error Integer_Value(const Item_Text& item, std::int32_t& value) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_INTEGER_VALUE_H_
