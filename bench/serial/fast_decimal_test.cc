// Parse_Decimal against std::from_chars (correctly rounded) and against fixed expectations.
#include "bench/serial/fast_decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace serial {
namespace {

struct Case {
  std::string_view input;
  double want_value;
  std::errc want_error;
  size_t want_stop;  // characters consumed
};

constexpr std::errc kOk{};
constexpr std::errc kInvalid = std::errc::invalid_argument;
constexpr std::errc kRange = std::errc::result_out_of_range;

constexpr Case kCases[] = {
    // plain forms
    {"17", 17.0, kOk, 2},
    {"-1.234567E+02", -123.4567, kOk, 13},
    {"+.5", 0.5, kOk, 3},
    {"3.", 3.0, kOk, 2},
    {".25e1", 2.5, kOk, 5},
    {"1.5 2", 1.5, kOk, 3},
    // exponents: one without digits is not part of the real
    {"1e", 1.0, kOk, 1},
    {"1e+", 1.0, kOk, 1},
    {"2E-x", 2.0, kOk, 1},
    {"5e-1", 0.5, kOk, 4},
    {"1e22", 1e22, kOk, 4},
    {"1e23", 1e23, kOk, 4},
    // limits of the 64-bit range
    {"1.7976931348623157E+308", 1.7976931348623157e308, kOk, 23},
    {"1.8e308", 0, kRange, 7},
    {"1e400", 0, kRange, 5},
    {"1e-400", 0.0, kOk, 6},
    {"-1e-400", -0.0, kOk, 7},
    {"4.9406564584124654e-324", 4.9406564584124654e-324, kOk, 23},
    {"2.2250738585072014e-308", 2.2250738585072014e-308, kOk, 23},
    {"0.0000000000000000000000000000000000001e-400", 0.0, kOk, 44},
    // zeros keep their sign, whatever the exponent
    {"-0.0", -0.0, kOk, 4},
    {"0e999999", 0.0, kOk, 8},
    // 19 digits and ties to even: 2^53 + 1 lies half-way between 2^53 and 2^53 + 2
    {"9007199254740993", 9007199254740992.0, kOk, 16},
    {"9007199254740995", 9007199254740996.0, kOk, 16},
    {"4503599627370496.5", 4503599627370496.0, kOk, 18},
    {"4503599627370497.5", 4503599627370498.0, kOk, 18},
    {"9223372036854775807", 9223372036854775808.0, kOk, 19},
    {"1844674407370955161.5", 1844674407370955161.5, kOk, 21},  // 20 digits: from_chars
    // the matrix shape d.ddddddE+dd and its near misses
    {"1.234567E+02", 123.4567, kOk, 12},
    {"-9.999999e-38", -9.999999e-38, kOk, 13},
    {"-0.000000E+00", -0.0, kOk, 13},
    {"1.234567E+023", 1.234567e23, kOk, 13},  // a third exponent digit
    {"1.234567E+0 ", 1.234567, kOk, 11},      // one exponent digit
    {"1.234567E+02.5", 123.4567, kOk, 12},    // the point starts the next item
    {"1.234567E+02x", 123.4567, kOk, 12},
    {"1.2345678E+02", 123.45678, kOk, 13},  // seven fraction digits
    {"12.34567E+02", 1234.567, kOk, 12},    // two whole digits
    {"1.234567E*02", 1.234567, kOk, 8},     // no exponent sign, no exponent
    {"1.234567E+a2", 1.234567, kOk, 8},
    {"1,234567E+02", 1.0, kOk, 1},  // regression: a ',' in the point's place was read as a 2
    {"1/234567E+02", 1.0, kOk, 1},
    // malformed
    {"", 0, kInvalid, 0},
    {".", 0, kInvalid, 0},
    {"+", 0, kInvalid, 0},
    {"e5", 0, kInvalid, 0},
    {"-.e1", 0, kInvalid, 0},
    {"+-1", 0, kInvalid, 0},
};

// One text read both ways: by Parse_Decimal on the bare text (short texts take the bounded
// lexer), and by Parse_Decimal_Padded on a copy with NUL padding (the unrolled lexer and the
// matrix shape). Both must agree in value bits, error and stop; the first is returned.
struct Both {
  double value;
  std::from_chars_result result;
};

Both Parse_Both(std::string_view text, double initial) {
  Both bare{initial, {}};
  bare.result = Parse_Decimal(text.data(), text.data() + text.size(), bare.value);
  std::string padded(text);
  padded.append(kDecimal_Margin, '\0');
  double value = initial;
  const auto got = Parse_Decimal_Padded(padded.data(), padded.data() + text.size(), value);
  EXPECT_EQ(got.ec, bare.result.ec) << "padded and bare roads differ on \"" << text << "\"";
  EXPECT_EQ(got.ptr - padded.data(), bare.result.ptr - text.data())
      << "padded and bare roads stop apart on \"" << text << "\"";
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(bare.value))
      << "padded and bare roads give different values for \"" << text << "\"";
  return bare;
}

TEST(Parse_Decimal, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const Both both = Parse_Both(c.input, 12345.0);
    double value = both.value;
    auto [ptr, ec] = both.result;
    EXPECT_EQ(ec, c.want_error) << "Parse_Decimal(\"" << c.input << "\") error";
    if (c.want_error != kRange) {
      EXPECT_EQ(static_cast<size_t>(ptr - c.input.data()), c.want_stop);
    }
    if (c.want_error == kOk) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.want_value))
          << "Parse_Decimal(\"" << c.input << "\") = " << value << ", want " << c.want_value;
    } else {
      EXPECT_EQ(value, 12345.0) << "the value is untouched on failure";
    }
  }
}

// Random items of every shape that the hand-written paths take, compared bit for bit with
// std::from_chars.
std::string Random_Item(std::mt19937_64& rng) {
  const int digits = 1 + static_cast<int>(rng() % 19);
  std::string text = rng() % 2 ? "-" : "";
  std::string mantissa;
  for (int i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + rng() % 10);
  const size_t point = rng() % (mantissa.size() + 1);
  text += mantissa.substr(0, point) + "." + mantissa.substr(point);
  const int exponent = static_cast<int>(rng() % 700) - 350;
  text += 'e';
  text += std::to_string(exponent);
  return text;
}

void Expect_Same_As_From_Chars(const std::string& text) {
  double want = 0;
  const Both both = Parse_Both(text, 0.0);
  const double mine = both.value;
  auto got = both.result;
  // from_chars takes no '+': the reference reads what follows it, and a second sign is no real.
  const bool plus = !text.empty() && text[0] == '+';
  const char* const from = text.data() + plus;
  auto ref = std::from_chars(from, text.data() + text.size(), want);
  if (plus && (ref.ec != kOk || *from == '-')) ref = {text.data(), kInvalid};
  if (ref.ec == kRange) return;  // from_chars does not tell underflow from overflow
  ASSERT_EQ(got.ec, ref.ec) << text;
  ASSERT_EQ(got.ptr, ref.ptr) << text;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(mine), std::bit_cast<std::uint64_t>(want))
      << "Parse_Decimal(\"" << text << "\") = " << mine << ", want " << want;
}

TEST(Parse_Decimal, RandomItemsMatchFromChars) {
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 200000; ++i) Expect_Same_As_From_Chars(Random_Item(rng));
}

// Longer digit strings (20 to 40 digits, the from_chars road) and items near the ends of the
// range: subnormals, the smallest normal, the largest finite value and just beyond it.
TEST(Parse_Decimal, LongAndExtremeItemsMatchFromChars) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::string text = rng() % 2 ? "-" : "";
    const int digits = 20 + static_cast<int>(rng() % 21);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
    const size_t point = text.size() - rng() % digits;
    text = text.substr(0, point) + '.' + text.substr(point);
    text += 'e';
    text += std::to_string(static_cast<int>(rng() % 640) - 320);
    Expect_Same_As_From_Chars(text);
  }
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // Subnormal and near-limit magnitudes, printed with 1 to 19 significant digits.
    const int exponent =
        rng() % 2 ? -300 - static_cast<int>(rng() % 24) : 300 + static_cast<int>(rng() % 9);
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::snprintf(text, sizeof text, "%.*ge%d", digits,
                  1.0 + static_cast<double>(rng() >> 11) * 0x1p-53 * 9.0, exponent);
    Expect_Same_As_From_Chars(text);
  }
}

// Items that lie exactly, or within one unit of the 19th digit, half-way between two doubles:
// the cases where a truncated power of five could round the wrong way.
TEST(Parse_Decimal, NearHalfWayMatchesFromChars) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50000; ++i) {
    // A random double in a wide range, and the midpoint to its successor.
    const double d = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52,
                                static_cast<int>(rng() % 200) - 100);
    const long double mid = (static_cast<long double>(d) + std::nextafter(d, INFINITY)) / 2;
    char text[64];
    for (int digits : {16, 17, 18, 19}) {
      std::snprintf(text, sizeof text, "%.*Le", digits - 1, mid);
      Expect_Same_As_From_Chars(text);
    }
  }
  // Integers half-way between doubles, in every binade from 2^53 to 2^63.
  for (int binade = 53; binade < 64; ++binade) {
    const std::uint64_t half_spacing = std::uint64_t{1} << (binade - 53);
    for (int i = 0; i < 2000; ++i) {
      std::uint64_t n = (std::uint64_t{1} << binade) +
                        (rng() % (std::uint64_t{1} << 40)) * (2 * half_spacing) + half_spacing;
      Expect_Same_As_From_Chars(std::to_string(n));
    }
  }
}

// The generated inputs of the benchmarks: seven significant digits and a small exponent.
TEST(Parse_Decimal, BenchmarkShapedItemsMatchFromChars) {
  std::mt19937_64 rng(1);
  char text[32];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(text, sizeof text, "%s%u.%06uE%+03d", rng() % 2 ? "-" : "",
                  1 + static_cast<unsigned>(rng() % 9), static_cast<unsigned>(rng() % 1000000),
                  static_cast<int>(rng() % 77) - 38);
    Expect_Same_As_From_Chars(text);
  }
}

// Items of the matrix shape with one byte replaced by another that could confuse the word
// arithmetic (neighbours of digits, of the point, of E and of the signs): both roads must agree
// with each other and with std::from_chars.
TEST(Parse_Decimal, NearMatrixShapeMatchesFromChars) {
  constexpr std::string_view kBytes = "0123456789./,-+*Ee:@dfD \n\0\x80\xff";
  std::mt19937_64 rng(3);
  char text[32];
  for (int i = 0; i < 100000; ++i) {
    const int n =
        std::snprintf(text, sizeof text, "%u.%06uE%+03d", static_cast<unsigned>(rng() % 10),
                      static_cast<unsigned>(rng() % 1000000), static_cast<int>(rng() % 199) - 99);
    text[rng() % n] = kBytes[rng() % kBytes.size()];
    Expect_Same_As_From_Chars(std::string(text, n));
    // The two forms of the shape test agree (the build uses one of them).
    std::string padded(text, n);
    padded.append(kDecimal_Margin, '\0');
    std::uint64_t w1 = 0, w2 = 0;
    int q1 = 0, q2 = 0;
    const bool words = decimal_detail::Cut_Matrix_Shape_Words(padded.data(), w1, q1);
    ASSERT_EQ(decimal_detail::Cut_Matrix_Shape(padded.data(), w2, q2), words) << padded.c_str();
    if (words) {
      ASSERT_EQ(w1, w2) << padded.c_str();
      ASSERT_EQ(q1, q2) << padded.c_str();
    }
  }
}

}  // namespace
}  // namespace serial
