#include "rendezvous/textio/decimal_product.h"

#include <bit>
#include <cstdint>

namespace rendezvous::textio {
namespace {

// 10^q ~ (hi:lo) x 2^exponent, hi:lo = floor(10^q / 2^exponent) in [2^127, 2^128).
struct Power_Entry {
  std::uint64_t hi;
  std::uint64_t lo;
  int exponent;
};

using U128 = unsigned __int128;

// An unsigned integer of up to 320 bits (5^128 has 298), for building the table at compile time.
struct Big {
  static constexpr int kLimbs = 5;
  std::uint64_t limb[kLimbs] = {};  // least significant first

  constexpr int Bits() const {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (limb[i] != 0) return 64 * i + 64 - std::countl_zero(limb[i]);
    return 0;
  }
  constexpr bool Bit(int i) const { return i >= 0 && ((limb[i / 64] >> (i % 64)) & 1u) != 0; }
  constexpr void Set_Bit(int i) { limb[i / 64] |= std::uint64_t{1} << (i % 64); }
  constexpr void Multiply(std::uint64_t m) {
    std::uint64_t carry = 0;
    for (std::uint64_t& l : limb) {
      const U128 t = U128{l} * m + carry;
      l = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }
  constexpr void Double() {
    std::uint64_t carry = 0;
    for (std::uint64_t& l : limb) {
      const std::uint64_t next = l >> 63;
      l = (l << 1) | carry;
      carry = next;
    }
  }
  constexpr bool Less_Than(const Big& o) const {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (limb[i] != o.limb[i]) return limb[i] < o.limb[i];
    return false;
  }
  constexpr void Subtract(const Big& o) {  // requires o <= *this
    std::uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const std::uint64_t a = limb[i], b = o.limb[i];
      limb[i] = a - b - borrow;
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
    }
  }
};

// The 128 bits of `b` from bit `from` upwards (bits below 0 read as zero).
constexpr Power_Entry Bits_From(const Big& b, int from, int exponent) {
  Power_Entry e{0, 0, exponent};
  for (int j = 0; j < 64; ++j) {
    if (b.Bit(from + j)) e.lo |= std::uint64_t{1} << j;
    if (b.Bit(from + 64 + j)) e.hi |= std::uint64_t{1} << j;
  }
  return e;
}

// 10^q = 5^q x 2^q: the top 128 bits of 5^q (exact while 5^q has at most 128 bits).
constexpr Power_Entry Positive_Entry(int q, const Big& five) {
  const int bits = five.Bits();
  return Bits_From(five, bits - 128, q + bits - 128);
}

// 10^q = 2^q / 5^-q, for q < 0: with d the bit length of 5^-q, floor(2^(127 + d) / 5^-q) lies in
// [2^127, 2^128). Long division, one bit at a time: after the numerator's top bits, which give no
// quotient bit below 2^128, the remainder is 2^(d - 1); 128 zero bits follow.
constexpr Power_Entry Negative_Entry(int q, const Big& five) {
  const int d = five.Bits();
  Big remainder, quotient;
  remainder.Set_Bit(d - 1);
  for (int i = 127; i >= 0; --i) {
    remainder.Double();
    if (!remainder.Less_Than(five)) {
      remainder.Subtract(five);
      quotient.Set_Bit(i);
    }
  }
  return Bits_From(quotient, 0, q - 127 - d);
}

constexpr int kEntries = kProduct_Max_Power - kProduct_Min_Power + 1;

struct Power_Table {
  Power_Entry entry[kEntries];
};

constexpr Power_Table Make_Table() {
  Power_Table t{};
  Big five;  // 5^|q|
  five.limb[0] = 1;
  for (int q = 0; q <= kProduct_Max_Power; ++q, five.Multiply(5))
    t.entry[q - kProduct_Min_Power] = Positive_Entry(q, five);
  five = Big{};
  five.limb[0] = 5;
  for (int q = -1; q >= kProduct_Min_Power; --q, five.Multiply(5))
    t.entry[q - kProduct_Min_Power] = Negative_Entry(q, five);
  return t;
}

// Built on first use: in full at compile time it takes more steps than some compilers allow.
const Power_Table& Table() {
  static const Power_Table table = Make_Table();
  return table;
}

constexpr Big Five_To_The(int k) {
  Big b;
  b.limb[0] = 1;
  for (int i = 0; i < k; ++i) b.Multiply(5);
  return b;
}
static_assert(Positive_Entry(0, Five_To_The(0)).hi == std::uint64_t{1} << 63 &&
                  Positive_Entry(0, Five_To_The(0)).lo == 0 &&
                  Positive_Entry(0, Five_To_The(0)).exponent == -127,
              "10^0 is 2^127 x 2^-127");
static_assert(Positive_Entry(1, Five_To_The(1)).hi == std::uint64_t{0xA} << 60 &&
                  Positive_Entry(1, Five_To_The(1)).exponent == -124,
              "10^1 is 0xA0..0 x 2^-124");
static_assert(Negative_Entry(-1, Five_To_The(1)).hi == 0xCCCCCCCCCCCCCCCCu &&
                  Negative_Entry(-1, Five_To_The(1)).lo == 0xCCCCCCCCCCCCCCCCu &&
                  Negative_Entry(-1, Five_To_The(1)).exponent == -131,
              "10^-1 is 0xCC..C x 2^-131, truncated");

}  // namespace

bool Decimal_Product_Value(std::uint64_t mantissa, int power, bool negative,
                           double& value) noexcept {
  if (mantissa == 0 || power < kProduct_Min_Power || power > kProduct_Max_Power) return false;
  const Power_Entry& t = Table().entry[power - kProduct_Min_Power];
  const int lz = std::countl_zero(mantissa);
  const std::uint64_t w = mantissa << lz;
  // Z: the top 128 bits of the 192-bit product w x (hi:lo); no carry out of 128 bits.
  const U128 z = U128{w} * t.hi + ((U128{w} * t.lo) >> 64);
  const std::uint64_t z_hi = static_cast<std::uint64_t>(z >> 64);
  const std::uint64_t z_lo = static_cast<std::uint64_t>(z);
  const int top = static_cast<int>(z_hi >> 63);  // Z's top bit is bit 126 + top
  const int below = 9 + top;                     // bits of z_hi under the round bit
  const std::uint64_t below_mask = (std::uint64_t{1} << below) - 1;
  const std::uint64_t below_hi = z_hi & below_mask;
  // The exact product lies in [Z, Z + 2): near a carry into the round bit, or on the midpoint
  // itself, the truncation of the table could change the rounding.
  if (below_hi == below_mask && z_lo >= ~std::uint64_t{0} - 1) return false;
  const std::uint64_t bits54 = z_hi >> below;
  const bool round = (bits54 & 1u) != 0;
  if (round && below_hi == 0 && z_lo == 0) return false;
  std::uint64_t m = (bits54 >> 1) + (round ? 1 : 0);  // nearest: a set round bit with more is up
  int e2 = 138 + top + t.exponent - lz;               // the value is m x 2^e2
  if (m == std::uint64_t{1} << 53) {                  // rounded up to the next power of two
    m >>= 1;
    ++e2;
  }
  const int biased = e2 + 52 + 1023;
  if (biased < 1 || biased > 2046) return false;  // subnormal or beyond the range
  const std::uint64_t bits = static_cast<std::uint64_t>(biased) << 52 |
                             (m & ((std::uint64_t{1} << 52) - 1)) |
                             static_cast<std::uint64_t>(negative) << 63;
  value = std::bit_cast<double>(bits);
  return true;
}

}  // namespace rendezvous::textio
