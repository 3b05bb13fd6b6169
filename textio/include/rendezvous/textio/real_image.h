// Real_Image: the text of a 64-bit real in the layout fixed by Fore, Aft and Exp.
//
// Defines `Real_Image`, which writes the image into a caller's buffer and returns its length. It
// does not allocate, throw or block; it is a pure function of its arguments and may run on any
// thread.
//
// Layout. The image is, left to right: leading spaces, a minus sign for a negative item, the digits
// before the point, the point, `Aft` digits, and, when `Exp` is not 0, an exponent part: E, a sign
// and at least `Exp` - 1 digits. `Fore` is the width of everything before the point (spaces, sign,
// digits); when the digits need more, no space is written and the image is wider.
//   Real_Image(17.0, 2, 5, 3)     == " 1.70000E+01"
//   Real_Image(-0.5, 2, 5, 3)     == "-5.00000E-01"
//   Real_Image(123.456, 5, 2, 0)  == "  123.46"
//   Real_Image(0.001234, 2, 5, 0) == " 0.00123"
//   Real_Image(+inf, 2, 5, 3)     == "    INFINITY"
//
// Method. The magnitude is scaled into [1, 10) by repeated multiplication or division by ten,
// giving the decimal exponent e; half a unit of the last place written (0.5 x 10^-n, itself formed
// by repeated multiplication) is added, and the digits are then peeled off one by one by
// truncation, each step multiplying the rest by ten. All arithmetic is in IEEE 754 double
// precision. `Aft` below 1 counts as 1 and `Exp` 1 counts as 2.
//
// Rounding. Away from an exact decimal tie the last digit written is the correctly rounded one.
// At an exact tie (the item lies exactly halfway between two images, as 0.6015625 does at six
// digits) the sum m + 0.5 x 10^-n falls on the boundary between the two last digits, which double
// precision holds only for a few short items; the rounded scaling, sum and peeling decide the
// side. So a tie is not rounded by one rule: short ones go away from zero (1.25 with one digit
// after the point: 1.3; 0.125 fixed with two: 0.13), while most ties of a 32-bit item at the sixth
// digit go toward zero (0.6015625: 6.01562E-01; 664100.5: 6.64100E+05), some away (1234565:
// 1.23457E+06). The images are fixed by this method and are kept as it writes them. Items that are
// not finite are written as INFINITY, -INFINITY or NaN, right-aligned to the width of a finite
// image of the same layout, Fore + Aft + Exp + 2 (with Aft and Exp so adjusted).
//
// Memory ordering: none; no shared state.
#ifndef RENDEZVOUS_TEXTIO_REAL_IMAGE_H_
#define RENDEZVOUS_TEXTIO_REAL_IMAGE_H_

#include "rendezvous/errors/export.h"

#include <cstddef>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// Largest Fore, Aft or Exp accepted; callers check their arguments against it.
inline constexpr int kMax_Field = 255;

// The longest image over every item and every field in 0 .. kMax_Field: Fore characters before
// the point, the point, Aft digits, E, and Exp characters of sign and exponent digits. (A fixed
// image, Exp 0, has at most 310 characters before the point: a sign and 309 digits.)
inline constexpr std::size_t kMax_Image = 3 * kMax_Field + 2;

// Writes the image of `item` into out[0 .. n) and returns n. Requires fore, aft and exp in
// 0 .. kMax_Field and room for kMax_Image characters at `out` (no terminating NUL is written).
std::size_t Real_Image(double item, int fore, int aft, int exp, char* out) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_REAL_IMAGE_H_
