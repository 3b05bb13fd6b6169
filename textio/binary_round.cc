#include "rendezvous/textio/binary_round.h"

#include <bit>

namespace rendezvous::textio {

Scan_Error Round_Binary(std::uint64_t m, bool sticky, std::int64_t e2, bool negative,
                        double& value) noexcept {
  const std::uint64_t sign = negative ? std::uint64_t{1} << 63 : 0;
  if (m == 0) {
    value = negative ? -0.0 : 0.0;
    return Scan_Error::None;
  }
  const int top = 63 - std::countl_zero(m);  // value in [2^(top+e2), 2^(top+e2+1))
  const std::int64_t e = top + e2;
  if (e > 1023) return Scan_Error::Overflow;
  // Significant bits the result can hold: 53, fewer for a subnormal (down to none or below).
  const std::int64_t precision = e >= -1022 ? 53 : 53 - (-1022 - e);
  const std::int64_t shift = top + 1 - precision;  // low bits of m to drop
  std::uint64_t q;
  if (shift <= 0) {
    q = m << -shift;
  } else {
    bool round, rest;
    if (shift > 64) {
      q = 0, round = false, rest = true;
    } else if (shift == 64) {
      q = 0, round = (m >> 63) != 0, rest = (m << 1) != 0 || sticky;
    } else {
      q = m >> shift;
      round = ((m >> (shift - 1)) & 1) != 0;
      rest = (m & ((std::uint64_t{1} << (shift - 1)) - 1)) != 0 || sticky;
    }
    if (round && (rest || (q & 1))) ++q;  // nearest, ties to even
  }
  std::int64_t s = e2 + shift;  // the result is q x 2^s
  if (q == (std::uint64_t{1} << 53)) q >>= 1, ++s;
  std::uint64_t bits;
  if (q < (std::uint64_t{1} << 52)) {
    bits = q;  // a subnormal or zero: s is -1074 here
  } else if (precision < 53) {
    bits = q;  // a subnormal rounded up to the smallest normal: the same bit pattern
  } else {
    const std::int64_t biased = s + 1075;
    if (biased >= 2047) return Scan_Error::Overflow;
    bits = (static_cast<std::uint64_t>(biased) << 52) | (q - (std::uint64_t{1} << 52));
  }
  value = std::bit_cast<double>(bits | sign);
  return Scan_Error::None;
}

}  // namespace rendezvous::textio
