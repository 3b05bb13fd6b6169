// Parse_Decimal's middle and slow roads: the bounded lexer, the exact path, the 128-bit product
// path, and the from_chars fallback (the fast road is inline in the header).
//
// The bounded lexer fills a Decimal_Item; only the conversion reads it. The value of an item is
// w x 10^q with w the (at most 19) digits read as one integer and q the exponent less the number
// of fraction digits.
//
// Product path. With 5^q ~ T x 2^s, T a 128-bit integer in [2^127, 2^128), the value is
// (w << lz) x T x 2^(s + q - lz) for the lz that puts w's top bit at bit 63. The 192-bit product P
// gives the 53 mantissa bits, the rounding bit below them, and the rest. T is exact for
// q in 0 .. 55 (5^55 < 2^128); otherwise it is truncated, and the exact product lies in
// [P, P + 2^64): the rounding is then decided unless every bit between the rounding bit and bit
// 64 is a one (a carry could still reach the mantissa), in which case from_chars decides.
// With T truncated the true value is never exactly half-way (5^q is odd for q > 55 and 2^K / 5^n
// is no integer), so a rounding bit of one rounds up.
#include "bench/serial/fast_decimal.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace serial {
namespace {

struct Decimal_Item {
  std::uint64_t w = 0;           // the digits as an integer; meaningful only when digits <= 19
  std::int64_t q = 0;            // decimal exponent of the last digit
  int digits = 0;                // digits read, leading zeros included
  bool negative = false;         //
  const char* number = nullptr;  // first character after the sign
  const char* end = nullptr;     // one past the item
};

constexpr std::int64_t kExponentCap = 1'000'000;  // far beyond any finite double

bool Is_Digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Reads the exponent part at p (just after E or e). Returns the end of the item: p's E itself
// when no digit follows the optional sign, so that the exponent is not part of the item.
const char* Lex_Exponent(const char* e, const char* last, std::int64_t& exponent) {
  const char* p = e + 1;
  bool negative = false;
  if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == last || !Is_Digit(*p)) return e;
  std::int64_t value = 0;
  for (; p < last && Is_Digit(*p); ++p) {
    if (value < kExponentCap) value = value * 10 + (*p - '0');
  }
  exponent = negative ? -value : value;
  return p;
}

// Fills `item` from [first, last); false when no real starts at first.
bool Lex(const char* first, const char* last, Decimal_Item& item) {
  const char* p = first;
  if (p < last && (*p == '+' || *p == '-')) item.negative = *p++ == '-';
  item.number = p;
  std::uint64_t w = 0;
  const char* digits_start = p;
  for (; p < last && Is_Digit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
  int digits = static_cast<int>(p - digits_start);
  int fraction = 0;
  if (p < last && *p == '.') {
    const char* fraction_start = ++p;
    for (; p < last && Is_Digit(*p); ++p) w = w * 10 + static_cast<unsigned>(*p - '0');
    fraction = static_cast<int>(p - fraction_start);
    digits += fraction;
  }
  if (digits == 0) return false;
  std::int64_t exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) p = Lex_Exponent(p, last, exponent);
  item.w = w;
  item.q = exponent - fraction;
  item.digits = digits;
  item.end = p;
  return true;
}

// ---- Exact path --------------------------------------------------------------------------------

// One rounding of exact operands: correct when w <= 2^53 and |q| <= 22.
bool Exact_Path(const Decimal_Item& item, double& value) {
  if (item.w > (std::uint64_t{1} << 53) || item.q < -22 || item.q > 22) return false;
  double d = static_cast<double>(item.w);
  d = item.q < 0 ? d / decimal_detail::kExact_Powers[-item.q]
                 : d * decimal_detail::kExact_Powers[item.q];
  value = item.negative ? -d : d;
  return true;
}

// ---- Powers of five ----------------------------------------------------------------------------

constexpr int kMinQ = -342;
constexpr int kMaxQ = 308;

struct Power_Of_Five {
  unsigned __int128 t = 0;  // in [2^127, 2^128)
  int s = 0;                // 5^q ~ t x 2^s
  bool exact = false;
  bool ready = false;
};

using Big = std::vector<std::uint32_t>;  // little-endian 32-bit words

void Multiply(Big& b, std::uint32_t m) {
  std::uint64_t carry = 0;
  for (auto& word : b) {
    carry += std::uint64_t{word} * m;
    word = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  if (carry != 0) b.push_back(static_cast<std::uint32_t>(carry));
}

int Bit_Length(const Big& b) {
  int top = static_cast<int>(b.size()) - 1;
  while (top > 0 && b[top] == 0) --top;
  return top * 32 + (b[top] == 0 ? 0 : 32 - __builtin_clz(b[top]));
}

bool Bit(const Big& b, int i) {
  return i / 32 < static_cast<int>(b.size()) && ((b[i / 32] >> (i % 32)) & 1) != 0;
}

// Bits [from, from + 128) of b; bits below 0 read as zero.
unsigned __int128 Bits_128(const Big& b, int from) {
  unsigned __int128 t = 0;
  for (int i = from + 127; i >= from; --i) t = (t << 1) | (i >= 0 && Bit(b, i) ? 1 : 0);
  return t;
}

Big Power_Of_Five_Big(int n) {
  Big b{1};
  for (int i = 0; i < n; ++i) Multiply(b, 5);
  return b;
}

// r >= d, both of the same word count.
bool Not_Less(const Big& r, const Big& d) {
  for (int i = static_cast<int>(r.size()) - 1; i >= 0; --i) {
    if (r[i] != d[i]) return r[i] > d[i];
  }
  return true;
}

void Subtract(Big& r, const Big& d) {
  std::int64_t borrow = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    std::int64_t v = std::int64_t{r[i]} - d[i] - borrow;
    borrow = v < 0;
    r[i] = static_cast<std::uint32_t>(v);
  }
}

void Shift_Left_Add(Big& r, bool bit) {
  std::uint32_t carry = bit;
  for (auto& word : r) {
    std::uint32_t next = word >> 31;
    word = (word << 1) | carry;
    carry = next;
  }
}

// floor(2^k / d) where the quotient is known to lie in [2^127, 2^128): bit-serial long division.
unsigned __int128 Divide_Power_Of_Two(int k, Big d) {
  d.push_back(0);  // room for the remainder's extra bit
  Big r(d.size(), 0);
  unsigned __int128 quotient = 0;
  for (int i = k; i >= 0; --i) {
    Shift_Left_Add(r, i == k);
    bool fits = Not_Less(r, d);
    if (fits) Subtract(r, d);
    if (i < 128) quotient = (quotient << 1) | (fits ? 1 : 0);
  }
  return quotient;
}

// The table entry of q in kMinQ .. kMaxQ, computed on first use.
const Power_Of_Five& Power(int q) {
  static Power_Of_Five table[kMaxQ - kMinQ + 1];
  Power_Of_Five& p = table[q - kMinQ];
  if (p.ready) return p;
  if (q >= 0) {
    Big b = Power_Of_Five_Big(q);
    int length = Bit_Length(b);
    p.t = Bits_128(b, length - 128);
    p.s = length - 128;
    p.exact = length <= 128;
  } else {
    Big d = Power_Of_Five_Big(-q);
    int k = Bit_Length(d) + 127;
    p.t = Divide_Power_Of_Two(k, d);
    p.s = -k;
    p.exact = false;
  }
  p.ready = true;
  return p;
}

// ---- Product path ------------------------------------------------------------------------------

bool Product_Path(const Decimal_Item& item, double& value) {
  if (item.q < kMinQ || item.q > kMaxQ) return false;
  const Power_Of_Five& power = Power(static_cast<int>(item.q));
  const int lz = __builtin_clzll(item.w);
  const std::uint64_t w = item.w << lz;
  const unsigned __int128 high =
      static_cast<unsigned __int128>(w) * static_cast<std::uint64_t>(power.t >> 64);
  const unsigned __int128 low =
      static_cast<unsigned __int128>(w) * static_cast<std::uint64_t>(power.t);
  // P = (high << 64) + low, as three words p2 p1 p0.
  const std::uint64_t p0 = static_cast<std::uint64_t>(low);
  const unsigned __int128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
  const std::uint64_t p1 = static_cast<std::uint64_t>(middle);
  const std::uint64_t p2 =
      static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64);
  const int top = (p2 >> 63) != 0 ? 191 : 190;
  const int shift = top - 180;  // mantissa = bits top-52 .. top = p2 >> shift
  std::uint64_t mantissa = p2 >> shift;
  const bool round_bit = ((p2 >> (shift - 1)) & 1) != 0;
  const std::uint64_t rest_mask = (std::uint64_t{1} << (shift - 1)) - 1;
  const std::uint64_t rest_high = p2 & rest_mask;
  bool up;
  if (power.exact) {
    up = round_bit && (rest_high != 0 || p1 != 0 || p0 != 0 || (mantissa & 1) != 0);
  } else {
    if (rest_high == rest_mask && p1 == ~std::uint64_t{0}) return false;  // a carry may reach us
    up = round_bit;
  }
  std::int64_t exponent = top - 52 + power.s + item.q - lz;  // value = mantissa x 2^exponent
  mantissa += up ? 1 : 0;
  if (mantissa == (std::uint64_t{1} << 53)) {
    mantissa >>= 1;
    ++exponent;
  }
  const std::int64_t biased = exponent + 52 + 1023;
  if (biased < 1 || biased > 2046) return false;  // subnormal or overflow: from_chars decides
  const std::uint64_t bits = (item.negative ? std::uint64_t{1} << 63 : 0) |
                             (static_cast<std::uint64_t>(biased) << 52) |
                             (mantissa & ((std::uint64_t{1} << 52) - 1));
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

// ---- Fallback ----------------------------------------------------------------------------------

// True when the item's magnitude is below 1: the decimal exponent of its first significant
// digit, item.q + digits - 1 - (zeros before it), is negative. Reads only the item's text.
bool Below_One(const Decimal_Item& item) {
  std::int64_t leading_zeros = 0;
  for (const char* p = item.number; p < item.end && (Is_Digit(*p) || *p == '.'); ++p) {
    if (*p == '.') continue;
    if (*p != '0') break;
    ++leading_zeros;
  }
  return item.q + item.digits - 1 - leading_zeros < 0;
}

std::from_chars_result Fallback(const Decimal_Item& item, double& value) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(item.number, item.end, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && Below_One(item)) {
    value = item.negative ? -0.0 : 0.0;
    return {item.end, std::errc{}};
  }
  if (ec != std::errc{}) return {item.end, ec};
  value = item.negative ? -d : d;
  return {ptr, ec};
}

}  // namespace

namespace decimal_detail {

std::from_chars_result Parse_Bounded(const char* first, const char* last, double& value) {
  Decimal_Item item;
  if (!Lex(first, last, item)) return {first, std::errc::invalid_argument};
  if (item.digits > 19) return Fallback(item, value);
  if (item.w == 0) {
    value = item.negative ? -0.0 : 0.0;
    return {item.end, std::errc{}};
  }
  if (Exact_Path(item, value) || Product_Path(item, value)) return {item.end, std::errc{}};
  return Fallback(item, value);
}

Slow_Result Convert_Slow(const char* first, const char* last, const char* stop, std::uint64_t w,
                         int q, bool negative) {
  Slow_Result slow{{first, std::errc::invalid_argument}, 0.0};
  if (stop == nullptr) {
    slow.result = Parse_Bounded(first, last, slow.value);
    return slow;
  }
  slow.result = {stop, std::errc{}};
  if (w == 0) {
    slow.value = negative ? -0.0 : 0.0;
    return slow;
  }
  Decimal_Item item;
  item.w = w;
  item.q = q;
  item.negative = negative;
  if (!Product_Path(item, slow.value)) {
    slow.result = Parse_Bounded(first, last, slow.value);
  }
  return slow;
}

}  // namespace decimal_detail

std::from_chars_result Parse_Decimal(const char* first, const char* last, double& value) {
  if (last - first >= kDecimal_Margin) return decimal_detail::Parse_Unrolled(first, last, value);
  return decimal_detail::Parse_Bounded(first, last, value);
}

}  // namespace serial
