// The image that the product program writes for one result (Fore 2, Aft 5, Exp 3), built
// independently for tests: from the exact decimal expansion of the 32-bit value, rounded half away
// from zero at the sixth significant digit. Twelve characters: a space or -, a digit, the point,
// five digits, E, the exponent's sign and two digits.
#ifndef TESTING_REFERENCE_IMAGE_H_
#define TESTING_REFERENCE_IMAGE_H_

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

// The exact decimal digits of |f| (no point) and its decimal exponent; f must be finite, nonzero.
// 120 digits after the first hold every digit of any 32-bit real exactly.
inline std::string Exact_Digits(float f, int& exponent) {
  char text[160];
  std::snprintf(text, sizeof text, "%.120e", std::fabs(static_cast<double>(f)));
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  exponent = std::atoi(p + 1);
  return digits;
}

inline std::string Reference_Image(float f) {
  if (f == 0.0f) return " 0.00000E+00";
  int exponent;
  std::string digits = Exact_Digits(f, exponent);
  std::string kept = digits.substr(0, 6);
  if (digits[6] >= '5') {  // half away from zero: the seventh digit alone decides
    int i = 5;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept = "100000";
      ++exponent;
    }
  }
  char image[16];
  std::snprintf(image, sizeof image, "%c%c.%sE%c%02d", f < 0 ? '-' : ' ', kept[0],
                kept.substr(1).c_str(), exponent < 0 ? '-' : '+', std::abs(exponent));
  return image;
}

// True when |f| lies within a relative 1E-12 of a tie at the sixth significant digit, where an
// image built with 64-bit arithmetic may fairly round either way. Random tests avoid such values.
inline bool Near_Tie(float f) {
  if (f == 0.0f) return false;
  int exponent;
  const std::string digits = Exact_Digits(f, exponent);
  const std::string tail = digits.substr(6, 12);
  return tail == "500000000000" || tail == "499999999999";
}

}  // namespace test_support

#endif  // TESTING_REFERENCE_IMAGE_H_
