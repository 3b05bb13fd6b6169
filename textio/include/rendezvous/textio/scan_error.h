// Why the reading of one item failed, as the cores, the lexers and the value units say it; the
// console layer (reader.h) maps it to the project's exceptions.
//
// Offers Scan_Error and Scan_Error_Name. Depends on nothing.
// Memory ordering: none.
#ifndef RENDEZVOUS_TEXTIO_SCAN_ERROR_H_
#define RENDEZVOUS_TEXTIO_SCAN_ERROR_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// End_Of_Input is END_ERROR; Undecided is no outcome yet; all others are DATA_ERROR.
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

// A name for messages: "END_ERROR", "DATA_ERROR (bad base)", ...
const char* Scan_Error_Name(Scan_Error error);

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_SCAN_ERROR_H_
