// Real values: the public decimal-number corpus (every string of the decimal item syntax must
// read as exactly its correctly rounded 64-bit value, on both cutting paths), power-of-two bases
// against a correctly rounded reference, the other bases, and reading with floating-point traps
// enabled.
#include <gtest/gtest.h>

#include <fenv.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "errors/errors.h"
#include "textio/get.h"
#include "textio/real_value.h"
#include "textio/scan.h"

namespace textio {
namespace {

using Path = Input_File::Path_Enum;

// Reads one real from `text` on `path`: the bits, or nullopt-like false on DATA_ERROR.
bool Read_Real(const std::string& text, Path path, std::uint64_t& bits) {
  Input_File in = Input_File::Open_Text(text, path);
  double v;
  try {
    in.Get(v);
  } catch (const errors::Data_Error&) {
    return false;
  }
  bits = std::bit_cast<std::uint64_t>(v);
  return true;
}

// True for [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits]: a decimal real item
// that is the whole string. Written apart from the item automaton on purpose.
bool Is_Decimal_Item(const std::string& s) {
  std::size_t i = 0, n = s.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

TEST(Real_Corpus, Decimal_Items_Read_As_Their_64_Bit_Value) {
  const std::filesystem::path dir = TEXTIO_NUMBER_CORPUS;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream file(entry.path());
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 65) continue;
      const std::string text = line.substr(64);
      if (!Is_Decimal_Item(text)) continue;
      const std::uint64_t want = std::strtoull(line.substr(14, 16).c_str(), nullptr, 16);
      // Beyond the 64-bit range, or longer than a real item may be: DATA_ERROR.
      const bool want_error =
          (want & 0x7FFFFFFFFFFFFFFFu) == 0x7FF0000000000000u || text.size() > kReal_Item_Max;
      for (Path path : {Path::Fast_And_Slow, Path::Slow_Only}) {
        std::uint64_t got = 0;
        const bool ok = Read_Real(text + "\n", path, got);
        ASSERT_EQ(ok, !want_error) << entry.path().filename() << ": Get(\"" << text << "\")";
        if (ok) {
          ASSERT_EQ(got, want) << entry.path().filename() << ": Get(\"" << text
                               << "\") = " << std::hex << got << ", want " << want;
        }
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u) << "the corpus held no decimal item";
  std::printf("checked %zu decimal items of the corpus\n", checked);
}

// Bases 2, 4, 8, 16 are correctly rounded. Reference: the mantissa (at most 16 hex digits) is
// exact in extended precision, so is its scaling, and the one conversion to double rounds to
// nearest even; over normal, subnormal, overflowing and vanishing cases.
TEST(Real_Based, Power_Of_Two_Bases_Round_Correctly) {
  std::mt19937_64 random(2024);
  for (int round = 0; round < 20000; ++round) {
    const int digits = 1 + static_cast<int>(random() % 16);  // hex digits in the mantissa
    const std::uint64_t m = (random() >> (random() % 64)) & (~0ull >> (64 - 4 * digits));
    const int point = static_cast<int>(random() % (digits + 1));
    const int k = static_cast<int>(random() % 560) - 290;  // 16^k: far below to past the range
    char hex[32];
    std::snprintf(hex, sizeof hex, "%0*" PRIX64, digits, m);
    const std::string h(hex);
    const std::string based =
        "16#" + h.substr(0, point) + "." + h.substr(point) + "#E" + std::to_string(k) + " ";
    const long double exact = std::ldexp(static_cast<long double>(m), 4 * k - 4 * (digits - point));
    const bool overflows = exact >= std::ldexp(1.0L, 1024) - std::ldexp(1.0L, 970);
    SCOPED_TRACE(based);
    std::uint64_t got = 0;
    const bool ok = Read_Real(based, Path::Fast_And_Slow, got);
    if (overflows) {
      EXPECT_FALSE(ok) << "overflow must be DATA_ERROR";
    } else {
      ASSERT_TRUE(ok);
      const double want = static_cast<double>(exact);
      EXPECT_EQ(got, std::bit_cast<std::uint64_t>(want)) << "want " << want;
    }
  }
}

TEST(Real_Based, Ties_And_Sticky_Bits) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"16#1.0000000000001# ", 1.0 + 0x1p-52},
      {"16#1.FFFFFFFFFFFFF8# ", 2.0},  // halfway: to even
      {"16#1.FFFFFFFFFFFFF7FFFFFF# ", 2.0 - 0x1p-52},
      {"16#1.00000000000008# ", 1.0},                            // halfway: to even (down)
      {"16#1.00000000000018# ", 1.0 + 0x1p-51},                  // halfway: to even (up)
      {"16#1.000000000000080000000000000001# ", 1.0 + 0x1p-52},  // sticky beyond 64 bits
      {"2#1.1111111111111111111111111111111111111111_111111111111#E1023 ", 0x1.fffffffffffffp1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t got = 0;
    ASSERT_TRUE(Read_Real(c.text, Path::Slow_Only, got));
    EXPECT_EQ(got, std::bit_cast<std::uint64_t>(c.want)) << "got " << std::bit_cast<double>(got);
  }
  std::uint64_t got;
  EXPECT_FALSE(Read_Real("2#1.1111111111111111111111111111111111111111111111111111_1#E1023 ",
                         Path::Slow_Only, got))
      << "rounds up to 2^1024: overflow";
}

// Other bases: exact where the value is exact, and within one unit in the last place otherwise.
TEST(Real_Based, Other_Bases) {
  struct Case {
    const char* text;
    double want;
    int ulps;
  };
  const Case cases[] = {
      {"3#12.# ", 5.0, 0},
      {"12#B.6# ", 11.5, 0},
      {"6#0.3# ", 0.5, 0},
      {"7#66.0#E2 ", 48.0 * 49, 0},
      {"3#0.1# ", 1.0 / 3.0, 1},
      {"9#1.0#E-1 ", 1.0 / 9.0, 1},
      {"13#C.C# ", 12.0 + 12.0 / 13.0, 1},
      {"3#1.0#E-680 ", 0.0, 0},  // 3^-680 < 2^-1075
      {"15#1.0#E-270 ", 1.0 / std::pow(15.0L, 270), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t got = 0;
    ASSERT_TRUE(Read_Real(c.text, Path::Fast_And_Slow, got));
    const std::int64_t diff = static_cast<std::int64_t>(got - std::bit_cast<std::uint64_t>(c.want));
    EXPECT_LE(std::llabs(diff), c.ulps) << "got " << std::bit_cast<double>(got);
  }
  std::uint64_t got;
  EXPECT_FALSE(Read_Real("3#1.0#E700 ", Path::Fast_And_Slow, got)) << "3^700 is beyond the range";
  EXPECT_FALSE(Read_Real("15#E.E#E262 ", Path::Fast_And_Slow, got));
}

// With overflow, division by zero and invalid operations trapping on this thread, reading never
// traps: out-of-range items are DATA_ERROR, tiny ones zero or subnormal.
TEST(Real_Traps, Reading_Never_Traps) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  const char* fails[] = {"1E400 ",       "-1.8E308 ",   "16#1.0#E300 ", "3#1.0#E700 ",
                         "10#1.0#E309 ", "7#6.6#E365 ", "2#1.0#E1024 "};
  const char* reads[] = {"1E-400 ",       "2.4703282292062328e-324 ",
                         "16#1.0#E-300 ", "3#2.0#E-680 ",
                         "5#4.4#E-470 ",  "1.7976931348623157E308 "};
  int failed = 0, read = 0;
  for (const char* t : fails) {
    std::uint64_t bits;
    failed += Read_Real(t, Path::Fast_And_Slow, bits) ? 0 : 1;
  }
  for (const char* t : reads) {
    std::uint64_t bits;
    read += Read_Real(t, Path::Fast_And_Slow, bits) ? 1 : 0;
  }
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(failed, static_cast<int>(std::size(fails)));
  EXPECT_EQ(read, static_cast<int>(std::size(reads)));
}

// Round_Binary on its own: the edges of the subnormal range and of overflow.
TEST(Round_Binary, Edges) {
  struct Case {
    std::uint64_t m;
    bool sticky;
    std::int64_t e2;
    double want;  // NaN: Overflow expected
  };
  const double overflow = NAN;
  const Case cases[] = {
      {1, false, -1074, 0x1p-1074},
      {1, false, -1075, 0.0},                       // exactly half the least subnormal: to even
      {1, true, -1075, 0x1p-1074},                  // just above half
      {3, false, -1076, 0x1p-1074},                 // 0.75 of it
      {~0ull, true, -1138, 0x1p-1074},              // just under the least subnormal
      {(1ull << 53) - 1, false, -1075, 0x1p-1022},  // rounds up into the normal range
      {(1ull << 53) - 1, false, 971, 0x1.fffffffffffffp1023},
      {(1ull << 54) - 1, false, 970, overflow},  // rounds up to 2^1024
      {1, false, 1024, overflow},
      {1, false, 1023, 0x1p1023},
      {~0ull, false, -64, 1.0},  // 1 - 2^-64 rounds to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x 2^" << c.e2 << (c.sticky ? " + sticky" : ""));
    double got = -1;
    const Scan_Error e = Round_Binary(c.m, c.sticky, c.e2, false, got);
    if (std::isnan(c.want)) {
      EXPECT_EQ(e, Scan_Error::Overflow);
    } else {
      ASSERT_EQ(e, Scan_Error::None);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.want));
    }
  }
}

}  // namespace
}  // namespace textio
