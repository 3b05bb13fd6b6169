#include "rendezvous/textio/real_image.h"

#include <fenv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace rendezvous::textio {
namespace {

std::string Image(double item, int fore, int aft, int exp) {
  char buffer[kMax_Image + 1];
  buffer[kMax_Image] = '#';
  const std::size_t length = Real_Image(item, fore, aft, exp, buffer);
  EXPECT_LE(length, kMax_Image);
  EXPECT_EQ(buffer[kMax_Image], '#') << "wrote past kMax_Image";
  return std::string(buffer, length);
}

struct Image_Case {
  double item;
  int fore, aft, exp;
  const char* want;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr Image_Case kCases[] = {
    // The layout of 32-bit reals (Fore 2, Aft 5, Exp 3), the value widened to 64 bits.
    {0.0f, 2, 5, 3, " 0.00000E+00"},
    {-0.0f, 2, 5, 3, " 0.00000E+00"},
    {1.0f, 2, 5, 3, " 1.00000E+00"},
    {-2.5f, 2, 5, 3, "-2.50000E+00"},
    {0.5f, 2, 5, 3, " 5.00000E-01"},
    {-0.5f, 2, 5, 3, "-5.00000E-01"},
    {17.0f, 2, 5, 3, " 1.70000E+01"},
    {39.0f, 2, 5, 3, " 3.90000E+01"},
    {12345.678f, 2, 5, 3, " 1.23457E+04"},
    {0.001f, 2, 5, 3, " 1.00000E-03"},
    {9.999996f, 2, 5, 3, " 1.00000E+01"},  // the rounding carries into the exponent
    {-123456.7f, 2, 5, 3, "-1.23457E+05"},
    {3.4028235E+38f, 2, 5, 3, " 3.40282E+38"},
    {1.17549435E-38f, 2, 5, 3, " 1.17549E-38"},  // smallest normal 32-bit real
    {1.4E-45f, 2, 5, 3, " 1.40130E-45"},         // smallest subnormal 32-bit real

    // Items that are not finite, right-aligned to Fore + Aft + Exp + 2.
    {kInf, 2, 5, 3, "    INFINITY"},
    {-kInf, 2, 5, 3, "   -INFINITY"},
    {kNaN, 2, 5, 3, "         NaN"},
    {kInf, 0, 0, 0, "INFINITY"},  // Aft 0 counts as 1: width 3, shorter than the text
    {kNaN, 0, 0, 0, "NaN"},
    {-kInf, 0, 5, 1, "-INFINITY"},  // width 0 + 5 + 2 + 2
    {kNaN, 10, 0, 1, "            NaN"},

    // Fore: spaces up to Fore characters before the point, none when the digits need more.
    {17.0, 6, 2, 3, "     1.70E+01"},
    {-17.0, 6, 2, 3, "    -1.70E+01"},
    {17.0, 0, 2, 3, "1.70E+01"},
    {-17.0, 1, 2, 3, "-1.70E+01"},

    // Aft below 1 counts as 1; Exp 1 counts as 2; wider exponents take leading zeros.
    {17.0, 2, 0, 3, " 1.7E+01"},
    {17.0, 2, 1, 3, " 1.7E+01"},
    {17.0, 2, 5, 1, " 1.70000E+1"},
    {17.0, 2, 5, 2, " 1.70000E+1"},
    {17.0, 2, 5, 4, " 1.70000E+001"},
    {1.5E-7, 2, 3, 2, " 1.500E-7"},
    {1.5E-7, 2, 3, 5, " 1.500E-0007"},
    {DBL_MAX, 2, 5, 3, " 1.79769E+308"},  // the digits need more than Exp characters
    {-DBL_MAX, 2, 5, 3, "-1.79769E+308"},
    {4.9406564584124654E-324, 2, 5, 3, " 4.94066E-324"},  // smallest subnormal 64-bit real
    {0.5, 2, 17, 2, " 5.00000000000000000E-1"},           // n above 16: no rounding term

    // Rounding is half away from zero on the value's digits, not half to even.
    {1.25, 2, 1, 2, " 1.3E+0"},
    {-1.25, 2, 1, 2, "-1.3E+0"},
    {0.125, 1, 2, 0, "0.13"},
    {0.25, 1, 1, 0, "0.3"},

    // Exp 0: a fixed image with max(e + 1, 1) digits before the point.
    {123.456, 5, 2, 0, "  123.46"},
    {-123.456, 5, 2, 0, " -123.46"},
    {1.0E20, 2, 1, 0, "100000000000000000000.0"},
    {9.96, 1, 1, 0, "10.0"},  // the carry adds a digit before the point
    {0.0, 1, 3, 0, "0.000"},
    {-1.5, 0, 0, 0, "-1.5"},

    // Exp 0 with negative e: zeros for the places above the first significant digit.
    {0.001234, 2, 5, 0, " 0.00123"},
    {0.05, 1, 1, 0, "0.1"},   // n = -1: the rounding term is 5 and carries
    {0.096, 1, 1, 0, "0.1"},  // n = -1 with a carry into e
    {0.04, 1, 1, 0, "0.0"},   // n = -1 without a carry
    {0.009, 1, 2, 0, "0.01"},
    {0.001, 1, 1, 0, "0.0"},     // n = -2: no rounding, all places are zeros
    {-0.001, 2, 2, 0, "-0.00"},  // a negative item keeps its sign when all its digits are zero
    {1.0E-300, 2, 3, 0, " 0.000"},
};

TEST(Real_Image, Table) {
  for (const Image_Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.item << " Fore " << c.fore << " Aft " << c.aft << " Exp " << c.exp);
    EXPECT_EQ(Image(c.item, c.fore, c.aft, c.exp), c.want);
  }
}

// Exact decimal ties of 32-bit items at the sixth digit, in the programs' layout: the images this
// method writes, pinned as they are (most go toward zero, some away; see the header).
TEST(Real_Image, ExactTiesAtTheSixthDigitKeepTheirImages) {
  constexpr Image_Case kTies[] = {
      {0.6015625f, 2, 5, 3, " 6.01562E-01"},  // 16#.9A#
      {664100.5f, 2, 5, 3, " 6.64100E+05"},
      {-664100.5f, 2, 5, 3, "-6.64100E+05"},
      {100000.5f, 2, 5, 3, " 1.00000E+05"},
      {1000005.0f, 2, 5, 3, " 1.00000E+06"},
      {8388605.0f, 2, 5, 3, " 8.38860E+06"},
      {9999995.0f, 2, 5, 3, " 9.99999E+06"},  // toward zero, so no carry into the exponent
      {1234565.0f, 2, 5, 3, " 1.23457E+06"},  // away from zero
      {-1234565.0f, 2, 5, 3, "-1.23457E+06"},
  };
  for (const Image_Case& c : kTies) {
    SCOPED_TRACE(::testing::Message() << std::fixed << c.item);
    EXPECT_EQ(Image(c.item, c.fore, c.aft, c.exp), c.want);
  }
}

// The programs run with overflow, division by zero and invalid operations trapping: making an
// image, of a non-finite item too, must raise none of them (a trap would end this test by SIGFPE).
TEST(Real_Image, RaisesNoFloatingPointExceptionUnderTraps) {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  std::size_t total = 0;
  char buffer[kMax_Image];
  for (const Image_Case& c : kCases) total += Real_Image(c.item, c.fore, c.aft, c.exp, buffer);
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID));
  EXPECT_GT(total, 0u);
}

TEST(Real_Image, LongestImagesFitTheBound) {
  EXPECT_EQ(Image(-DBL_MAX, kMax_Field, kMax_Field, kMax_Field).size(), kMax_Image);
  EXPECT_EQ(Image(-DBL_MAX, kMax_Field, kMax_Field, 0).size(), 310u + 1u + kMax_Field);
  EXPECT_EQ(Image(kNaN, kMax_Field, kMax_Field, kMax_Field).size(), kMax_Image);
}

// The digits of |value| beyond the `places`-th after the point, as a fraction in [0, 1): 0.5 marks
// an exact tie, where half away from zero and the C library's half to even part ways.
double Fraction_Past(double value, int places) {
  const long double scaled = std::fabs(static_cast<long double>(value)) * std::pow(10.0L, places);
  return static_cast<double>(scaled - std::floor(scaled));
}

// A correctly rounded printf image differs from this method's digits only at (near) exact decimal
// ties, where the rule is half away from zero on an approximately scaled value. Over many 32-bit
// values the two must agree everywhere else. `exp` 0 compares fixed images (%.*f), others %.*E.
void Expect_Agreement_Away_From_Ties(const std::vector<float>& values, int fore, int aft, int exp) {
  int agreed = 0;
  for (const float value : values) {
    char printed[96];
    if (exp == 0) {
      std::snprintf(printed, sizeof printed, "%*.*f", fore + 1 + aft, aft, value);
    } else {
      std::snprintf(printed, sizeof printed, "%*.*E", fore + 1 + aft + 1 + exp, aft, value);
    }
    const std::string got = Image(value, fore, aft, exp);
    if (got == printed) {
      ++agreed;
      continue;
    }
    const int places =
        exp == 0
            ? aft
            : aft - static_cast<int>(std::floor(std::log10(std::fabs(static_cast<double>(value)))));
    EXPECT_NEAR(Fraction_Past(value, places), 0.5, 1.0E-9)
        << "value " << value << ": got \"" << got << "\", want \"" << printed << "\"";
  }
  EXPECT_GT(agreed, static_cast<int>(values.size()) * 99 / 100);
}

TEST(Real_Image, ScientificAgreesWithCorrectlyRoundedDigitsAwayFromTies) {
  std::mt19937 random(20261222);
  std::vector<float> values;
  while (values.size() < 200000) {  // every finite nonzero 32-bit value equally likely
    const std::uint32_t word = static_cast<std::uint32_t>(random());
    float value;
    std::memcpy(&value, &word, sizeof value);
    if (std::isfinite(value) && value != 0.0f) values.push_back(value);
  }
  Expect_Agreement_Away_From_Ties(values, 2, 5, 3);
}

// Fixed images while Aft + e stays in the rounding window (|value| below 1E12 with Aft 3), from
// values far below the last place written (all zeros) up to twelve digits before the point.
TEST(Real_Image, FixedAgreesWithCorrectlyRoundedDigitsAwayFromTies) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> exponent(-7.0f, 12.0f);
  std::vector<float> values;
  while (values.size() < 100000) {
    const float value = std::pow(10.0f, exponent(random)) * (random() % 2 ? 1.0f : -1.0f);
    if (std::fabs(value) < 1.0E12f) values.push_back(value);
  }
  Expect_Agreement_Away_From_Ties(values, 1, 3, 0);
}

}  // namespace
}  // namespace rendezvous::textio
