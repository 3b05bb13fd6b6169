#include "rendezvous/textio/real_value.h"

#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "rendezvous/textio/char_class.h"
#include "rendezvous/textio/exact_based.h"

namespace rendezvous::textio {
namespace {

// Exponents beyond this make any nonzero item overflow or underflow; clamping keeps the
// arithmetic on exponents in range.
constexpr std::int64_t kExponent_Clamp = 1'000'000;

double Signed_Zero(bool negative) {
  return negative ? -0.0 : 0.0;
}

// Reads a signed decimal exponent (underscores skipped) from [p, last), clamped.
std::int64_t Read_Exponent(const char* p, const char* last) {
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::int64_t e = 0;
  for (; p != last; ++p) {
    if (*p == '_') continue;
    e = e * 10 + (*p - '0');
    if (e > kExponent_Clamp) e = kExponent_Clamp;
  }
  return negative ? -e : e;
}

// The decimal order of a nonzero decimal text without underscores: the value lies in
// [10^(order-1), 10^order). Tells overflow from underflow when the conversion is out of range.
std::int64_t Decimal_Order(const char* p, const char* last) {
  if (*p == '+' || *p == '-') ++p;
  std::int64_t order = 0;
  bool nonzero = false;
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    nonzero = nonzero || *p != '0';
    if (nonzero) ++order;
  }
  if (p != last && *p == '.') {
    for (++p; !nonzero && p != last && *p >= '0' && *p <= '9'; ++p) {
      nonzero = *p != '0';
      if (!nonzero) --order;
    }
    while (p != last && *p >= '0' && *p <= '9') ++p;
  }
  if (p != last) order += Read_Exponent(p + 1, last);  // past E or e
  return order;
}

bool Has_Digit(const char* p, const char* last) {
  for (; p != last && *p != 'E' && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') return true;
  return false;
}

// A decimal text without underscores: [sign] [digits] [. [digits]] [E [sign] digits].
Scan_Error Decimal_Value(const char* first, const char* last, double& value) {
  const bool negative = *first == '-';
  const char* f = *first == '+' ? first + 1 : first;  // the standard conversion takes no '+'
  double v;
  const auto [ptr, ec] = std::from_chars(f, last, v);
  if (ec == std::errc() && ptr == last) {
    value = v;
    return Scan_Error::None;
  }
  if (ec == std::errc::invalid_argument && !Has_Digit(f, last)) {  // ".", "-.", ".E5"
    value = Signed_Zero(negative);
    return Scan_Error::None;
  }
  if (ec == std::errc::result_out_of_range) {
    if (Decimal_Order(f, last) > 0) return Scan_Error::Overflow;
    value = Signed_Zero(negative);
    return Scan_Error::None;
  }
  assert(false && "a complete decimal item that the conversion does not take");
  return Scan_Error::Bad_Digit;
}

// The parts of a based real item, found by one validating pass.
struct Based_Parts {
  bool negative;
  unsigned base;
  const char* digits;     // after the opener
  const char* closer;     // the closing # or :
  std::int64_t exponent;  // clamped
  std::int64_t fraction;  // digits after the point
};

Scan_Error Split_Based(const Item_Text& item, Based_Parts& out) {
  const char* p = item.first;
  out.negative = false;
  if (*p == '+' || *p == '-') out.negative = *p++ == '-';
  unsigned base = 0;
  for (; *p != '#' && *p != ':'; ++p) {
    if (*p == '_') continue;
    base = base * 10 + (*p - '0');
    if (base > 16) base = 17;
  }
  if (base < 2 || base > 16) return Scan_Error::Bad_Base;
  const char opener = *p++;
  out.base = base;
  out.digits = p;
  out.fraction = 0;
  bool after_point = false;
  for (; *p != opener; ++p) {
    if (*p == '_') continue;
    if (*p == '.') {
      after_point = true;
      continue;
    }
    if (Digit_Value(static_cast<unsigned char>(*p)) >= base) return Scan_Error::Bad_Digit;
    if (after_point) ++out.fraction;
  }
  out.closer = p;
  out.exponent = p + 1 != item.last ? Read_Exponent(p + 2, item.last) : 0;
  return Scan_Error::None;
}

// Bases 2, 4, 8, 16: every digit is `bits` exact bits; keep the top 64 and a sticky bit.
Scan_Error Binary_Value(const Based_Parts& b, unsigned bits, double& value) {
  std::uint64_t m = 0;
  bool sticky = false;
  std::int64_t e2 = 0;
  bool after_point = false;
  for (const char* p = b.digits; p != b.closer; ++p) {
    if (*p == '_') continue;
    if (*p == '.') {
      after_point = true;
      continue;
    }
    const unsigned d = Digit_Value(static_cast<unsigned char>(*p));
    if ((m >> (64 - bits)) == 0) {
      m = (m << bits) | d;
      if (after_point) e2 -= bits;
    } else {
      sticky = sticky || d != 0;
      if (!after_point) e2 += bits;
    }
  }
  return Round_Binary(m, sticky, e2 + b.exponent * bits, b.negative, value);
}

// Base 10 written as a based item: the same number as a decimal text, converted exactly so.
Scan_Error Base_Ten_Value(const Item_Text& item, const Based_Parts& b, double& value) {
  char text[kReal_Item_Max + 24];
  std::size_t n = 0;
  if (b.negative) text[n++] = '-';
  for (const char* p = b.digits; p != b.closer; ++p)
    if (*p != '_') text[n++] = *p;
  if (b.closer + 1 != item.last) {
    const auto r = std::to_chars(text + n + 1, text + sizeof text, b.exponent);
    text[n] = 'E';
    n = static_cast<std::size_t>(r.ptr - text);
  }
  return Decimal_Value(text, text + n, value);
}

Scan_Error Based_Value(const Item_Text& item, double& value) {
  Based_Parts b;
  if (const Scan_Error e = Split_Based(item, b); e != Scan_Error::None) return e;
  switch (b.base) {
    case 2:
      return Binary_Value(b, 1, value);
    case 4:
      return Binary_Value(b, 2, value);
    case 8:
      return Binary_Value(b, 3, value);
    case 16:
      return Binary_Value(b, 4, value);
    case 10:
      return Base_Ten_Value(item, b, value);
    default:
      return Exact_Based_Value(b.base, b.digits, b.closer, b.exponent - b.fraction, b.negative,
                               value);
  }
}

}  // namespace

Scan_Error Real_Value(const Item_Text& item, double& value) noexcept {
  constexpr std::uint16_t kBased = Seen_Bit(Char_Class::Sharp) | Seen_Bit(Char_Class::Colon);
  if (item.seen & kBased) return Based_Value(item, value);
  if (!(item.seen & Seen_Bit(Char_Class::Underscore)))
    return Decimal_Value(item.first, item.last, value);
  char text[kReal_Item_Max];
  std::size_t n = 0;
  for (const char* p = item.first; p != item.last; ++p)
    if (*p != '_') text[n++] = *p;
  return Decimal_Value(text, text + n, value);
}

}  // namespace rendezvous::textio
