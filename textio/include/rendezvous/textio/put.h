// The writing operations on current output, which is standard output for the whole run.
//
//   Put_Line("zadej rad integer");   // the text, then CR LF: two writes
//   New_Line();                      // CR LF: one write
//   Put('A');                        // one write of one byte (LF, FF and CR: see output.h)
//   Put(17.0f);                      // " 1.70000E+01": one write of the image
//   Put(x, 2, 5, 0);                 // Fore 2, Aft 5, no exponent part
//
// Each returns once its bytes have been handed to the operating system; a refused write raises
// USE_ERROR, DEVICE_ERROR or STORAGE_ERROR (output.h gives the mapping). Only one thread may call
// them (in the programs, the task that runs the main procedure); they take no lock.
#ifndef RENDEZVOUS_TEXTIO_PUT_H_
#define RENDEZVOUS_TEXTIO_PUT_H_

#include "rendezvous/errors/export.h"

#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// The layout of a 32-bit real, whose value reaches Put widened exactly to 64 bits.
inline constexpr int Default_Fore = 2;
inline constexpr int Default_Aft = 5;
inline constexpr int Default_Exp = 3;

// Writes `item` and one line terminator to current output.
void Put_Line(std::string_view item);
// Writes `spacing` line terminators (spacing >= 1) to current output.
void New_Line(int spacing = 1);
// Writes one character to current output.
void Put(char item);
// Writes the image of `item` in the layout Fore, Aft, Exp (real_image.h) to current output.
void Put(double item, int fore = Default_Fore, int aft = Default_Aft, int exp = Default_Exp);

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_PUT_H_
