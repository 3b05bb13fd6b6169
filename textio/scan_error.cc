/*
 * Turns a scan result into a fixed text through one switch; the strings are literals, so callers
 * may keep the pointer and must not free it.
 */
#include "rendezvous/textio/scan_error.h"

namespace rendezvous::textio {

const char* Scan_Error_Name(Scan_Error error) {
  switch (error) {
    case Scan_Error::None:
      return "none";
    case Scan_Error::End_Of_Input:
      return "END_ERROR";
    case Scan_Error::Incomplete:
      return "DATA_ERROR (incomplete)";
    case Scan_Error::Too_Long:
      return "DATA_ERROR (too long)";
    case Scan_Error::Bad_Base:
      return "DATA_ERROR (bad base)";
    case Scan_Error::Bad_Digit:
      return "DATA_ERROR (bad digit)";
    case Scan_Error::Negative_Exponent:
      return "DATA_ERROR (negative exponent)";
    case Scan_Error::Overflow:
      return "DATA_ERROR (overflow)";
    case Scan_Error::Undecided:
      return "undecided";
  }
  // Reached only by a value that matches no case, such as a cast integer; without it control would
  // run off the end, which is undefined.
  return "?";
}

}  // namespace rendezvous::textio
