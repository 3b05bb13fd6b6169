#include "rendezvous/textio/exact_based.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "rendezvous/textio/binary_round.h"
#include "rendezvous/textio/char_class.h"

namespace rendezvous::textio {
namespace {

// An unsigned integer of up to kLimbs 32-bit limbs, least significant first. INV1: limbs at and
// above `size` are zero, and limb[size - 1] is nonzero unless size is 0.
struct Big {
  static constexpr int kLimbs = 128;
  std::uint32_t limb[kLimbs];
  int size = 0;

  Big() { std::memset(limb, 0, sizeof limb); }

  void Trim() {  // restores INV1
    while (size > 0 && limb[size - 1] == 0) --size;
  }

  // this = this x mul + add.
  void Mul_Add(std::uint32_t mul, std::uint32_t add) {
    std::uint64_t carry = add;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t t = std::uint64_t{limb[i]} * mul + carry;
      limb[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) {
      assert(size < kLimbs);
      limb[size++] = static_cast<std::uint32_t>(carry);
    }
  }

  int Bit_Length() const {
    return size == 0 ? 0 : 32 * (size - 1) + (32 - std::countl_zero(limb[size - 1]));
  }

  void Shift_Left(int bits) {
    if (size == 0 || bits == 0) return;
    const int words = bits / 32, rest = bits % 32;
    const int new_size = size + words + 1;
    assert(new_size <= kLimbs);
    for (int i = new_size - 1; i >= 0; --i) {
      const int from = i - words;
      const std::uint64_t hi = from >= 0 && from < size ? limb[from] : 0;
      const std::uint64_t lo = from - 1 >= 0 && from - 1 < size ? limb[from - 1] : 0;
      limb[i] = static_cast<std::uint32_t>(((hi << 32 | lo) << rest) >> 32);
    }
    size = new_size;
    Trim();
  }

  void Shift_Right_One() {
    for (int i = 0; i < size; ++i)
      limb[i] = (limb[i] >> 1) | (i + 1 < size ? limb[i + 1] << 31 : 0);
    Trim();
  }

  bool Less_Than(const Big& b) const {
    if (size != b.size) return size < b.size;
    for (int i = size - 1; i >= 0; --i)
      if (limb[i] != b.limb[i]) return limb[i] < b.limb[i];
    return false;
  }

  void Subtract(const Big& b) {  // requires b <= this
    std::int64_t borrow = 0;
    for (int i = 0; i < size; ++i) {
      const std::int64_t t = std::int64_t{limb[i]} - (i < b.size ? b.limb[i] : 0) - borrow;
      borrow = t < 0;
      limb[i] = static_cast<std::uint32_t>(t);
    }
    Trim();
  }
};

}  // namespace

Scan_Error Exact_Based_Value(unsigned base, const char* digits, const char* digits_end,
                             std::int64_t t, bool negative, double& value) noexcept {
  Big n;
  for (const char* p = digits; p != digits_end; ++p)
    if (*p != '_' && *p != '.') n.Mul_Add(base, Digit_Value(static_cast<unsigned char>(*p)));
  if (n.size == 0) {
    value = negative ? -0.0 : 0.0;
    return Scan_Error::None;
  }
  // The value lies in [2^(order-1), 2^order) up to the estimate's error, well under 1.
  const double order = n.Bit_Length() + static_cast<double>(t) * std::log2(double(base));
  if (order > 1026) return Scan_Error::Overflow;  // at least 2^1025
  if (order < -1076) {                            // below 2^-1076, under half the least subnormal
    value = negative ? -0.0 : 0.0;
    return Scan_Error::None;
  }
  // value = n / d with d = 1, or n x base^t with d = base^-t.
  Big d;
  d.limb[0] = 1;
  d.size = 1;
  for (std::int64_t k = 0; k < (t < 0 ? -t : t); ++k) (t < 0 ? d : n).Mul_Add(base, 0);
  // Scale so that the quotient has 63 or 64 bits: n x 2^s has 63 more bits than d.
  const int s = 63 + d.Bit_Length() - n.Bit_Length();
  if (s > 0) n.Shift_Left(s);
  if (s < 0) d.Shift_Left(-s);
  // Restoring division, one quotient bit at a time, d x 2^i against the remainder; the quotient
  // is below 2^64 because n < 2^(63 + bits of d) <= 2^64 x d.
  Big shifted = d;
  shifted.Shift_Left(63);
  std::uint64_t q = 0;
  for (int i = 63; i >= 0; --i) {
    if (!n.Less_Than(shifted)) {
      n.Subtract(shifted);
      q |= std::uint64_t{1} << i;
    }
    shifted.Shift_Right_One();
  }
  return Round_Binary(q, n.size != 0, -s, negative, value);
}

}  // namespace rendezvous::textio
