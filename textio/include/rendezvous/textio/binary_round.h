// The one rounding of a binary significand to a double, shared by the based conversions.
//
// Offers Round_Binary: the double nearest (ties to even) to a 64-bit significand, a sticky bit
// for what lies below it, and a power of two; subnormals and the overflow to infinity handled.
// Depends on the error kinds alone.
// Memory ordering: none; a pure function.
#ifndef RENDEZVOUS_TEXTIO_BINARY_ROUND_H_
#define RENDEZVOUS_TEXTIO_BINARY_ROUND_H_

#include "rendezvous/errors/export.h"

#include <cstdint>

#include "rendezvous/textio/scan_error.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// The double nearest to (m + tail) x 2^e2 where 0 <= tail < 1 is nonzero exactly when `sticky`,
// ties to even; negated when `negative`. Overflow when the result would be infinite.
Scan_Error Round_Binary(std::uint64_t m, bool sticky, std::int64_t e2, bool negative,
                        double& value) noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_BINARY_ROUND_H_
