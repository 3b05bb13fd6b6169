// Real_Image: normalise, round, then peel digits, all in double precision.
//
// The steps, each a helper below:
//   1. Aft below 1 counts as 1, Exp 1 counts as 2; a non-finite item has a fixed text.
//   2. Normalize: magnitude m into [1, 10), decimal exponent e (m = 0 stays 0 with e = 0).
//   3. Round_At: add half a unit of the last place written; carry into e when m reaches ten.
//   4. Lay out: b digits before the point (1 with an exponent part, else max(e + 1, 1)), leading
//      spaces up to Fore, the sign, b + Aft digits, then the exponent part.
//
// Invariant kept by every digit step (DIG1): 0 <= m < 10, so each digit is 0 .. 9.
#include "rendezvous/textio/real_image.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace rendezvous::textio {
namespace {

struct Scaled {
  double m;  // 0, or in [1, 10) once normalised
  int e;     // the item's magnitude is m x 10^e
};

// Scales a positive finite m into [1, 10) by repeated division or multiplication by ten and
// returns it with its decimal exponent. At most 308 divisions or 324 multiplications.
Scaled Normalize(double m) {
  assert(m > 0.0 && std::isfinite(m));
  int e = 0;
  while (m >= 10.0) {
    m /= 10.0;
    ++e;
  }
  while (m < 1.0) {
    m *= 10.0;
    --e;
  }
  return {m, e};
}

// Returns ten to the power n for 0 <= n <= 16, by repeated multiplication (exact in double for
// every such n, since 5^16 < 2^53).
double Power_Of_Ten(int n) {
  assert(n >= 0 && n <= 16);
  double p = 1.0;
  for (int i = 0; i < n; ++i) p *= 10.0;
  return p;
}

// Adds half a unit of the n-th decimal place of m (n = -1: of the tens), which, with the
// truncation of Write_Digits, rounds the last digit written to nearest (an exact tie goes either
// way, see real_image.h); carries into the exponent when m reaches ten. Requires -1 <= n <= 16 and
// m in [1, 10); restores DIG1.
void Round_At(Scaled& s, int n) {
  assert(n >= -1 && n <= 16 && s.m >= 1.0 && s.m < 10.0);
  s.m += n >= 0 ? 0.5 / Power_Of_Ten(n) : 5.0;
  if (s.m >= 10.0) {
    s.m /= 10.0;
    ++s.e;
  }
}

// Writes `count` spaces when count is positive, none otherwise; returns the end.
char* Write_Spaces(char* p, int count) {
  for (int i = 0; i < count; ++i) *p++ = ' ';
  return p;
}

// Writes `places` digits with the point after the `before`-th: the first `zeros` are 0, each
// other is the whole part of m (truncation), after which m := (m - digit) x 10. Returns the end.
char* Write_Digits(char* p, double m, int zeros, int places, int before) {
  assert(zeros >= 0 && zeros <= places && before >= 1 && before <= places);
  for (int i = 0; i < places; ++i) {
    if (i == before) *p++ = '.';
    int digit = 0;
    if (i >= zeros) {
      assert(m >= 0.0 && m < 10.0);  // DIG1
      digit = static_cast<int>(m);
      m = (m - digit) * 10.0;
    }
    *p++ = static_cast<char>('0' + digit);
  }
  return p;
}

// Writes the exponent part: E, the sign (+ for e >= 0), then the digits of |e| preceded by as
// many zeros as make sign and digits `exp` characters long. Requires exp >= 2. Returns the end.
char* Write_Exponent(char* p, int e, int exp) {
  assert(exp >= 2);
  *p++ = 'E';
  *p++ = e < 0 ? '-' : '+';
  unsigned magnitude = e < 0 ? 0u - static_cast<unsigned>(e) : static_cast<unsigned>(e);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = 1 + count; i < exp; ++i) *p++ = '0';
  while (count > 0) *p++ = digits[--count];
  return p;
}

// Writes INFINITY, -INFINITY or NaN right-aligned to `width`; returns the length written.
std::size_t Write_Non_Finite(double item, int width, char* out) {
  assert(!std::isfinite(item));
  const char* text = std::isnan(item) ? "NaN" : item < 0.0 ? "-INFINITY" : "INFINITY";
  const int length = static_cast<int>(std::strlen(text));
  char* p = Write_Spaces(out, width - length);
  p = std::copy(text, text + length, p);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t Real_Image(double item, int fore, int aft, int exp, char* out) noexcept {
  assert(fore >= 0 && fore <= kMax_Field && aft >= 0 && aft <= kMax_Field && exp >= 0 &&
         exp <= kMax_Field);
  aft = std::max(aft, 1);
  if (exp == 1) exp = 2;
  if (!std::isfinite(item)) return Write_Non_Finite(item, fore + aft + exp + 2, out);

  const bool negative = item < 0.0;  // negative zero is not negative
  const double magnitude = std::fabs(item);
  Scaled s{0.0, 0};
  if (magnitude != 0.0) s = Normalize(magnitude);
  if (magnitude != 0.0 && magnitude != DBL_MAX) {
    const int n = aft + (exp == 0 ? s.e : 0);
    if (n >= -1 && n <= 16) Round_At(s, n);
  }

  const int before = exp != 0 ? 1 : std::max(s.e + 1, 1);
  const int places = before + aft;
  // A fixed image of an item below 1 starts with zeros for the places above its first digit.
  const int zeros = exp == 0 && s.e < 0 ? std::min(-s.e, places) : 0;
  char* p = Write_Spaces(out, fore - (before + (negative ? 1 : 0)));
  if (negative) *p++ = '-';
  p = Write_Digits(p, s.m, zeros, places, before);
  if (exp != 0) p = Write_Exponent(p, s.e, exp);
  assert(static_cast<std::size_t>(p - out) <= kMax_Image);
  return static_cast<std::size_t>(p - out);
}

}  // namespace rendezvous::textio
