#include "rendezvous/textio/integer_value.h"

namespace rendezvous::textio {
namespace {

constexpr std::uint64_t kMagnitude_Max = 4294967295u;

// Reads the decimal numeral at [p, last) (underscores skipped) up to a non-digit, saturating at
// kMagnitude_Max + 1; returns the position after it.
const char* Read_Decimal(const char* p, const char* last, std::uint64_t& out) {
  std::uint64_t n = 0;
  for (; p != last; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '_') continue;
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > kMagnitude_Max) n = kMagnitude_Max + 1;
  }
  out = n;
  return p;
}

}  // namespace

Scan_Error Integer_Value(const Item_Text& item, std::int32_t& value) noexcept {
  const char* p = item.first;
  const char* const last = item.last;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  std::uint64_t magnitude = 0;
  p = Read_Decimal(p, last, magnitude);
  if (magnitude > kMagnitude_Max) return Scan_Error::Overflow;
  std::uint64_t base = 10;
  if (p != last && (*p == '#' || *p == ':')) {
    const char closer = *p++;
    if (magnitude < 2 || magnitude > 16) return Scan_Error::Bad_Base;
    base = magnitude;
    magnitude = 0;
    for (; *p != closer; ++p) {
      if (*p == '_') continue;
      const unsigned d = Digit_Value(static_cast<unsigned char>(*p));
      if (d >= base) return Scan_Error::Bad_Digit;
      magnitude = magnitude * base + d;
      if (magnitude > kMagnitude_Max) return Scan_Error::Overflow;
    }
    ++p;  // the closer
  }
  if (p != last) {  // E or e, then [sign] numeral
    ++p;
    if (*p == '-') return Scan_Error::Negative_Exponent;
    if (*p == '+') ++p;
    std::uint64_t exponent = 0;
    Read_Decimal(p, last, exponent);
    // Bounded: with base >= 2 a nonzero magnitude passes the maximum within 32 steps.
    for (; exponent != 0 && magnitude != 0; --exponent) {
      magnitude *= base;
      if (magnitude > kMagnitude_Max) return Scan_Error::Overflow;
    }
  }
  if (!negative) {
    if (magnitude > 2147483647u) return Scan_Error::Overflow;
    value = static_cast<std::int32_t>(magnitude);
  } else {
    if (magnitude > 2147483648u) return Scan_Error::Overflow;
    value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  return Scan_Error::None;
}

}  // namespace rendezvous::textio
