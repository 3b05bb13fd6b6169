// Real values: the public decimal-number corpus (every string of the decimal item syntax must
// read as exactly its correctly rounded 64-bit value, on both cutting paths), power-of-two bases
// against a correctly rounded reference, the other bases, and reading with floating-point traps
// enabled.
#include <gtest/gtest.h>

#include <fenv.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/decimal_product.h"
#include "rendezvous/textio/get.h"
#include "rendezvous/textio/real_value.h"
#include "rendezvous/textio/scan.h"
#include "rendezvous/textio/short_decimal.h"
#include "textio/internal/input_file_paths.h"

namespace rendezvous::textio {
namespace {

using Path = internal::Path_Enum;

// Reads one real from `text` on `path`: the bits, or nullopt-like false on DATA_ERROR.
bool Read_Real(const std::string& text, Path path, std::uint64_t& bits) {
  Input_File in = internal::Open_Text(text, path);
  double v;
  try {
    in.Get(v);
  } catch (const errors::Data_Error&) {
    return false;
  }
  bits = std::bit_cast<std::uint64_t>(v);
  return true;
}

// Blanks enough to give the unrolled short-decimal lexer its margin behind any item.
const std::string kRoom(2 * kShort_Decimal_Margin, ' ');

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
      // The item alone, and with room behind it (the short road's unrolled lexer needs it).
      for (const std::string& input : {text + "\n", text + "\n" + kRoom})
        for (Path path : {Path::Fast_And_Slow, Path::Slow_Only}) {
          std::uint64_t got = 0;
          const bool ok = Read_Real(input, path, got);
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

// The short lexer's hand-over: over [p, ptr) the item automaton takes every byte the lexer took
// and stands in the state the lexer reports, so that a cut continued from there is the cut from
// the start. Random texts over the bytes that matter, with room behind them.
TEST(Real_Short_Decimal, Hands_Over_The_Automaton_State) {
  static constexpr char kAlphabet[] = "0123456789012345678901234567890123456789..--+eE_#: x";
  std::mt19937_64 random(13);
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    for (int i = static_cast<int>(random() % 48); i > 0; --i)
      s += kAlphabet[random() % (sizeof kAlphabet - 1)];
    const std::string text = s + kRoom;
    SCOPED_TRACE(s);
    Short_Decimal d{};
    const Short_Lex lex = Lex_Short_Decimal(text.data(), d);
    std::uint16_t seen = 0;
    const Cut_Result cut =
        Cut_Item(kReal_Table, kReal_Item_Max, text.data(), lex.ptr, kStart, 0, seen);
    ASSERT_EQ(cut.ptr, lex.ptr) << "the lexer took a byte the automaton stops at";
    const std::uint8_t state = Short_Lex_State(text.data(), lex);
    ASSERT_EQ(cut.state, state) << "Short_Lex_State " << int{state} << ", want " << int{cut.state};
    if (lex.whole) {
      EXPECT_TRUE(kReal_Table.complete[state]) << "a whole short decimal must be complete";
      EXPECT_EQ(seen & ~(Seen_Bit(Char_Class::Digit) | Seen_Bit(Char_Class::Sign) |
                         Seen_Bit(Char_Class::Decimal) | Seen_Bit(Char_Class::Exp)),
                0)
          << "a whole short decimal has only digits, signs, a point and an exponent";
    }
  }
}

// The one-operation decimal path against the standard conversion, bit for bit, on random short
// items of both signs (the sign is applied by its bit) and every split of up to 19 digits around
// the point, with and without an exponent. Where it declines (not whole, or no value) nothing is
// checked but the untouched value; where it answers, value and end must match.
TEST(Real_Short_Decimal, Agrees_With_The_Standard_Conversion) {
  std::mt19937_64 random(11);
  std::size_t answered = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    if (random() & 1) s += '-';
    const int whole = static_cast<int>(random() % 8), fraction = static_cast<int>(random() % 12);
    for (int i = 0; i < whole; ++i) s += static_cast<char>('0' + random() % 10);
    if (fraction > 0 || whole == 0) {
      s += '.';
      for (int i = 0; i < std::max(fraction, 1); ++i) s += static_cast<char>('0' + random() % 10);
    }
    if (random() % 3 == 0) {
      s += (random() & 1) ? "E" : "e";
      s += (random() & 1) ? "-" : "+";
      s += std::to_string(random() % 30);
    }
    const std::string roomy = s + ' ' + kRoom;
    SCOPED_TRACE(s);
    Short_Decimal d{};
    const Short_Lex lex = Lex_Short_Decimal(roomy.data(), d);
    double got = 12345.0;
    if (!lex.whole || !Short_Decimal_Value(d, got)) {
      EXPECT_EQ(got, 12345.0) << "value written although the path declined";
      continue;
    }
    double want;
    const auto r = std::from_chars(roomy.data(), roomy.data() + roomy.size(), want);
    ASSERT_EQ(r.ec, std::errc());
    EXPECT_EQ(lex.ptr, r.ptr);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << "Short_Decimal_Value = " << got << ", want " << want;
    ++answered;
  }
  EXPECT_GT(answered, 100000u) << "the short path declined most plain items";
}

// The 64 x 128-bit product against the standard conversion, bit for bit, over its whole table
// (powers -128..128) and 1 to 19 digits: random mantissas, and decimal texts of 19 digits within
// a unit of the 19th digit of a midpoint between two doubles (where it must decline or be right).
// It may decline only rarely, and must decline every subnormal or overflowing result.
TEST(Decimal_Product, Agrees_With_The_Standard_Conversion) {
  std::mt19937_64 random(23);
  auto check = [](std::uint64_t w, int q, bool negative, std::size_t& answered) {
    std::string text = negative ? "-" : "";
    text += std::to_string(w) + "e" + std::to_string(q);
    SCOPED_TRACE(text);
    double want = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), want);
    const bool normal = r.ec == std::errc() && std::isnormal(want);
    double got = 12345.0;
    if (!Decimal_Product_Value(w, q, negative, got)) {
      EXPECT_EQ(got, 12345.0) << "value written although the product declined";
      return;
    }
    ASSERT_TRUE(normal) << "answered " << got << " where the result is not a normal number";
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << "Decimal_Product_Value = " << got << ", want " << want;
    ++answered;
  };
  std::size_t answered = 0, tried = 0;
  for (int n = 0; n < 200000; ++n, ++tried) {
    const int digits = 1 + static_cast<int>(random() % 19);
    std::uint64_t w = 1 + random() % 9;
    for (int i = 1; i < digits; ++i) w = w * 10 + random() % 10;
    const int q = kProduct_Min_Power +
                  static_cast<int>(random() % (kProduct_Max_Power - kProduct_Min_Power + 1));
    check(w, q, (random() & 1) != 0, answered);
  }
  EXPECT_GT(answered, tried * 9 / 10) << "the product declined too often";
  std::size_t near_answered = 0;
  for (int n = 0; n < 100000; ++n) {
    // A midpoint between two doubles, exact in the 64-bit significand of long double, written
    // with 19 significant digits.
    const double x = std::ldexp(1.0 + static_cast<double>(random() >> 12) / 4503599627370496.0,
                                static_cast<int>(random() % 800) - 400);
    const long double mid = (static_cast<long double>(x) + std::nextafter(x, HUGE_VAL)) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.18Le", mid);
    std::uint64_t w = 0;
    int e = 0;
    const char* p = text;
    for (; *p != 'e'; ++p)
      if (*p != '.') w = w * 10 + static_cast<unsigned>(*p - '0');
    e = std::atoi(p + 1) - 18;
    if (e < kProduct_Min_Power || e > kProduct_Max_Power) continue;
    check(w, e, false, near_answered);
    check(w + 1, e, false, near_answered);
  }
  // Exact ties below the point: the truncated power puts the product just under the midpoint.
  std::size_t ties = 0;
  for (int k = 1; k <= 8; ++k) {
    std::uint64_t five = 1;
    for (int i = 0; i < k; ++i) five *= 5;
    for (std::uint64_t odd : {9007199254740993u, 9007199254740995u, 4503599627370497u})
      if (odd <= ~std::uint64_t{0} / five) check(odd * five, -k, false, ties);
  }
  std::printf("the product answered %zu of %zu random items and %zu near midpoints\n", answered,
              tried, near_answered);
  // A tie must be left to the general road; so must a zero and a power beyond the table.
  double v = 12345.0;
  EXPECT_FALSE(Decimal_Product_Value(9007199254740993u, 0, false, v));  // 2^53 + 1
  EXPECT_FALSE(Decimal_Product_Value(1801439850948199u, 1, false, v));  // (2^53 + 3) x 2
  EXPECT_FALSE(Decimal_Product_Value(0, 5, false, v));
  EXPECT_FALSE(Decimal_Product_Value(1, kProduct_Max_Power + 1, false, v));
  EXPECT_FALSE(Decimal_Product_Value(1, kProduct_Min_Power - 1, false, v));
  EXPECT_EQ(v, 12345.0);
  EXPECT_TRUE(Decimal_Product_Value(1, kProduct_Min_Power, true, v));
  EXPECT_EQ(v, -1e-128);
  EXPECT_TRUE(Decimal_Product_Value(9999999999999999999u, kProduct_Max_Power, false, v));
  EXPECT_EQ(v, 9999999999999999999e128);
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

// Other bases are correctly rounded too. The expected bit patterns were computed apart, with
// exact rational arithmetic rounded to nearest even: random items of every such base, long
// mantissas, the edges of the range and binary ties written in base 3 (2^53 + 1 and 2^53 + 3).
TEST(Real_Based, Other_Bases_Round_Correctly) {
  constexpr std::uint64_t kOverflow = ~0ull;
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"12#392332.14B68AB819736B99356A327A2# ", 0x412c98ac3c508c2au},
      {"5#40323024031.403414302111#E204 ", 0x5f1ec06247ea6f15u},
      {"6#51000135.303501240321431051324312530#E-432 ", 0x0000000000000000u},
      {"15#B29611124226.E3E85# ", 0x42d5fa7a8416f5fdu},
      {"9#5.184005# ", 0x4014dc8ab80018aau},
      {"12#66658.205# ", 0x410091215b425ed1u},
      {"7#6515.206552166555132360332042# ", 0x40a2169c78708f57u},
      {"14#46.46AD9246AA9D9AB7365350A5B4D3A# ", 0x404f290073aa5cbdu},
      {"9#6365601883.8#E-65 ", 0x3501f27ec5a08b7fu},
      {"6#31255334.54542150020400322#E441 ", kOverflow},
      {"15#43C1DC66C.4752E2#E214 ", 0x7645627425f431c2u},
      {"12#8B2543.79B6279A7# ", 0x4140f5c1d3851708u},
      {"5#13400230.04420423211# ", 0x4100cae9905d48f1u},
      {"12#.58#E-230 ", 0x0c54c4232bcee21cu},
      {"9#70.63317244518382581122281#E-633 ", 0x0000000000000000u},
      {"12#5B.9992505A# ", 0x4051f4573ed6d5e6u},
      {"9#12.8036137122754506# ", 0x4027c9b2daf66c4bu},
      {"6#02.42203300214522520324141550#E-109 ", 0x2e69cb78a5a7c685u},
      {"12#8B3286.33# ", 0x4140f86322aaaaabu},
      {"6#030401115.0214310504# ", 0x412a960e209ae971u},
      {"5#41.31340241143#E-274 ", 0x1872c1d3fefcab18u},
      {"5#411131.214440# ", 0x40c9f5bd66277c46u},
      {"14#AB6.881345C95731C# ", 0x40a09139b33e4eceu},
      {"3#010021.121022# ", 0x405626a0d5824857u},
      {"11#2.624843700532# ", 0x4004864562cecffeu},
      {"12#.563821002335# ", 0x3fdd783c67037cf1u},
      {"5#0303023343.4222024100122402244113340#E532 ", kOverflow},
      {"9#6.0477# ", 0x40183d7e39836006u},
      {"14#9B8.DD146C31947B7591B0091A2D636AA9# ", 0x409e1bfb44b59fe1u},
      {"3#1.0220011# ", 0x3ff4c51f05088b88u},
      {"9#61.2661148442#E-139 ", 0x24c1ff751b506c64u},
      {"5#.402331243142324213211241# ", 0x3fea4cb0a3661272u},
      {"15#98138.C2905BCB69C106# ", 0x411d795f3f0a6b18u},
      {"13#1.3# ", 0x3ff3b13b13b13b14u},
      {"9#124.42831150346580747853520#E-35 ", 0x396ad4cb7b1820ebu},
      {"14#3D3CCA896B.29582B8DC8400995# ", 0x4232fea850a330d9u},
      {"12#.85A# ", 0x3fe6a12f684bda13u},
      {"11#85.1840A563A202A176688659A# ", 0x40574a3f00543ebeu},
      {"5#210.002324140#E537 ", kOverflow},
      {"9#6222.0888423688# ", 0x40b1cc1c6c86e0c9u},
      {"3#"
       "1121010101201102001012021220000220102211220020200210021120201020202111012120201212021210211"
       "0121212110200210022002011111101100021112121220120220212220102021112110200020100210100020021"
       "102111200222122111."
       "2020121201110122122121210102100110111020002120002200010120000002002001111111010210020011110"
       "2211212121010122010012122001112121121102021200210020011100002121020110111200222020001110001"
       "212101000110202002#E-300 ",
       0x35f8283c7d91b9ecu},
      {"7#"
       "4512332146661136432361316240516236510455010126630001010000005626662621334031314320215256240"
       "5151044255143026435100136066111153604620611646405435434254243146534263616446010650141641443"
       "652602315240041645."
       "2211563246312251152214440563541325236114260432062063614424013646441421160640304325436445304"
       "0346442122055050615152416143602136536265011400314354114326000626311640031423164652434425131"
       "511333225320440134#E-300 ",
       0x2e5a0a28a63dbdc1u},
      {"13#"
       "A807A680A3179A67033138A622A356ABA5B19C9A70C3686CB205853451374759C6CAB2019808B58470CB07224A6"
       "503A497999B6039178232BC7517817B9B920C826334B2A204457C36794187ABC0A53AC2500CB2680586CC6B53CB"
       "159B292C1C085605B4."
       "42B13A041819681481732B25A15846139C7B25AB894C7A19029013587839AB6B7237954C71090564344B129015C"
       "959323B623090BC050674B5383C63B94A31500B119A90A6238919B3579624637467CC457C9983B7BA82539B86A4"
       "784445342414046A93#E-300 ",
       0x28c95ab0a7e0e456u},
      {"3#1.0#E646 ", 0x7fed906a378b5987u},
      {"3#2.0#E646 ", kOverflow},
      {"3#1.0#E-677 ", 0x0000000000000002u},
      {"3#1.0#E-678 ", 0x0000000000000001u},
      {"3#1.0#E-679 ", 0x0000000000000000u},
      {"15#1.0#E262 ", 0x7fe857615ab54379u},
      {"15#E.E#E262 ", kOverflow},
      {"5#1.0#E-463 ", 0x0000000000000000u},
      {"5#3.0#E-463 ", 0x0000000000000001u},
      {"3#1121202011211211122211100012101120.0# ", 0x4340000000000000u},
      {"3#1121202011211211122211100012101120.0# ", 0x4340000000000000u},
      {"3#1121202011211211122211100012101122.0# ", 0x4340000000000002u},
      {"3#1121202011211211122211100012101120.0000000000000000000000000000000000000001# ",
       0x4340000000000001u},  // just above a tie: the sticky bit rounds up
      {"3#1121202011211211122211100012101112.2222222222222222222222222222222222222222# ",
       0x4340000000000000u},  // just below it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t got = 0;
    const bool ok = Read_Real(c.text, Path::Fast_And_Slow, got);
    if (c.want == kOverflow) {
      EXPECT_FALSE(ok) << "overflow must be DATA_ERROR";
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(got, c.want) << "got " << std::bit_cast<double>(got) << ", want "
                             << std::bit_cast<double>(c.want);
    }
  }
}

// With overflow, division by zero and invalid operations trapping on this thread, reading never
// traps: out-of-range items are DATA_ERROR, tiny ones zero or subnormal.
TEST(Real_Traps, Reading_Never_Traps) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  const char* fails[] = {"1E400 ",       "-1.8E308 ",   "16#1.0#E300 ", "3#1.0#E700 ",
                         "10#1.0#E309 ", "7#6.6#E365 ", "2#1.0#E1024 "};
  const char* reads[] = {
      "1E-400 ",      "2.4703282292062328e-324 ", "16#1.0#E-300 ",  "3#2.0#E-680 ",
      "5#4.4#E-470 ", "1.7976931348623157E308 ",  "-1.234567E+02 ", "-123.45678901234567 ",
      "1e-128 ",      "9999999999999999999e128 "};
  int failed = 0, read = 0;
  for (bool room : {false, true}) {  // with room behind, the inline road reads them
    for (const char* t : fails) {
      std::uint64_t bits;
      failed += Read_Real(std::string(t) + (room ? kRoom : ""), Path::Fast_And_Slow, bits) ? 0 : 1;
    }
    for (const char* t : reads) {
      std::uint64_t bits;
      read += Read_Real(std::string(t) + (room ? kRoom : ""), Path::Fast_And_Slow, bits) ? 1 : 0;
    }
  }
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(failed, 2 * static_cast<int>(std::size(fails)));
  EXPECT_EQ(read, 2 * static_cast<int>(std::size(reads)));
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
}  // namespace rendezvous::textio
