// The value of a real item, as a 64-bit IEEE 754 number.
//
// Offers Real_Value: the value of an item that the automaton of item_automaton.h has cut and found
// complete for Item_Kind::Real. A leading - makes the value negative and a leading + is skipped;
// an item whose digits are all zero is a zero with the item's sign (-0.0 is negative zero). The
// exponent counts powers of the base. A value beyond the 64-bit range fails with Overflow; one too
// small for it becomes a subnormal or a zero without failing.
//
// Every value is correctly rounded (nearest, ties to even), by kind of item:
//   decimal items and base 10 (10#..#): the standard conversion (std::from_chars);
//   bases 2, 4, 8 and 16: from the exact binary digits, the top 64 bits and a sticky bit,
//                         rounded once by Round_Binary (binary_round.h, offered here too);
//   bases 3, 5, 6, 7, 9 and 11 to 15: exact integer arithmetic (exact_based.h).
//
//   "3." 3.0   ".5" 0.5   "-." -0.0   "1_000.5" 1000.5   "15e+2" 1500.0   "16#F.8#" 15.5
//   "2#1.1#E2" 6.0   "1E-400" 0.0   "1E400" Overflow   "17#1.0#" Bad_Base   "8#8.0#" Bad_Digit
//
// No floating-point trap can be raised: overflow is found before a value is formed, and the
// operations used cannot overflow, divide by zero or be invalid.
// Memory ordering: none; a pure function.
#ifndef RENDEZVOUS_TEXTIO_REAL_VALUE_H_
#define RENDEZVOUS_TEXTIO_REAL_VALUE_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

#include "rendezvous/textio/binary_round.h"
#include "rendezvous/textio/item_automaton.h"
#include "rendezvous/textio/scan_error.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// Requires `item` complete for Item_Kind::Real. Writes `value` only on Scan_Error::None.
Scan_Error Real_Value(const Item_Text& item, double& value) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_REAL_VALUE_H_
