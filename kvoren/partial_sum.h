// The worker's dot product of two RADKOVA_MATICE values, with the project's 32-bit real arithmetic.
//
// One step, `SOUCIN := SOUCIN + A x B`, is computed as follows (named rounding rules):
//   1. the product A x B of two 32-bit reals is formed exactly (48 significant bits at most);
//   2. it is added to SOUCIN with a 64-bit significand, rounding to nearest, ties to even;
//   3. that sum is rounded to a 32-bit real, to nearest, ties to even, and becomes SOUCIN.
// So the running sum is rounded to 32 bits once per step, after the addition, and never
// otherwise; nothing wider than 32 bits is carried from one step to the next. A rounded sum that
// is not finite (beyond 3.4028235E+38 in magnitude, or an invalid operation) raises
// CONSTRAINT_ERROR in that step, so SOUCIN is never infinite or NaN; a sum too small for a normal
// 32-bit real becomes subnormal or zero without error.
//
// The 64-bit significand is the one of `long double` on this platform (checked below). The unit
// that implements these is compiled without contraction or reassociation of floating-point
// operations.
//
// Pure functions: no lock, no allocation, callable from any thread.
#ifndef KVOREN_PARTIAL_SUM_H_
#define KVOREN_PARTIAL_SUM_H_

#include <limits>

#include "kvoren/radkova_matice.h"

namespace kvoren {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the step arithmetic needs a long double with a 64-bit significand");

// One step: soucin + a x b by the three rules above. CONSTRAINT_ERROR when the result is not
// finite.
float Add_Product(float soucin, float a, float b);

// The sum over I = v1.First() .. v1.Last(), ascending, of v1[I] x v2[I], starting from +0.0, one
// Add_Product per index; no step for an empty v1. Elements are matched by index value; an index of
// v1 that is not an index of v2 raises CONSTRAINT_ERROR before any arithmetic of its step.
// Elements of v2 outside v1's range are never read.
float Dot_Product(const RADKOVA_MATICE& v1, const RADKOVA_MATICE& v2);

}  // namespace kvoren

#endif  // KVOREN_PARTIAL_SUM_H_
