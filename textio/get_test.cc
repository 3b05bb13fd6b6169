// Get of integers and reals over texts in memory: value, error, bytes read and the look-ahead left,
// each case run on both cutting paths; the plain-text cores' error kinds; and a generated
// comparison of the fast and the slow path.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"
#include "rendezvous/textio/scan.h"
#include "textio/internal/input_file_paths.h"

namespace rendezvous::textio {
namespace {

using Path = internal::Path_Enum;
constexpr Path kPaths[] = {Path::Fast_And_Slow, Path::Slow_Only};
const char* Path_Name(Path p) {
  return p == Path::Slow_Only ? "slow" : "fast";
}

enum class Want { Value, Data, End };
const char* Want_Name(Want w) {
  return w == Want::Value ? "a value" : w == Want::Data ? "DATA_ERROR" : "END_ERROR";
}

constexpr int kEnd = Input_File::kEnd_Look_Ahead;

// What one Get did.
struct Outcome {
  Want got;
  std::int64_t int_value = 0;
  std::uint64_t real_bits = 0;
};

template <typename T>
Outcome Get_One(Input_File& in) {
  T v{};
  try {
    in.Get(v);
  } catch (const errors::Data_Error&) {
    return {Want::Data};
  } catch (const errors::End_Error&) {
    return {Want::End};
  }
  if constexpr (sizeof(T) == sizeof(double))
    return {Want::Value, 0, std::bit_cast<std::uint64_t>(v)};
  else
    return {Want::Value, v, 0};
}

struct Int_Case {
  std::string_view input;
  Want want;
  std::int32_t value;
  std::uint64_t read;  // bytes read after the Get, the look-ahead included
  int look_ahead;
};

constexpr Int_Case kInt_Cases[] = {
    // Skipping and the look-ahead.
    {"42", Want::Value, 42, 2, kEnd},
    {"  \n\n  42\n", Want::Value, 42, 9, '\n'},
    {"\t\f42 ", Want::Value, 42, 5, ' '},
    {"42abc", Want::Value, 42, 3, 'a'},
    {"12.5", Want::Value, 12, 3, '.'},
    {"12+3", Want::Value, 12, 3, '+'},
    // Signs, underscores, exponents, bases.
    {"-17 ", Want::Value, -17, 4, ' '},
    {"+7;", Want::Value, 7, 3, ';'},
    {"-0 ", Want::Value, 0, 3, ' '},
    {"1_000 ", Want::Value, 1000, 6, ' '},
    {"1E3 ", Want::Value, 1000, 4, ' '},
    {"1e+3 ", Want::Value, 1000, 5, ' '},
    {"1E1_0x", Want::Data, 0, 6, 'x'},
    {"16#FF# ", Want::Value, 255, 7, ' '},
    {"16:ff: ", Want::Value, 255, 7, ' '},
    {"2#1111_1111# ", Want::Value, 255, 13, ' '},
    {"16#F#E1 ", Want::Value, 240, 8, ' '},
    {"16#1E2# ", Want::Value, 0x1E2, 8, ' '},
    {"0_16#a# ", Want::Value, 10, 8, ' '},
    {"10#1#E9 ", Want::Value, 1000000000, 8, ' '},
    {"0E99999999999999999999 ", Want::Value, 0, 23, ' '},
    // Limits.
    {"2147483647 ", Want::Value, 2147483647, 11, ' '},
    {"-2147483648 ", Want::Value, -2147483647 - 1, 12, ' '},
    {"-2#1#E31 ", Want::Value, -2147483647 - 1, 9, ' '},
    {"2147483648 ", Want::Data, 0, 11, ' '},
    {"-2147483649 ", Want::Data, 0, 12, ' '},
    {"4294967296 ", Want::Data, 0, 11, ' '},
    {"2#1#E31 ", Want::Data, 0, 8, ' '},
    {"1E10 ", Want::Data, 0, 5, ' '},
    // Failed values: the whole item is consumed.
    {"1E-1 ", Want::Data, 0, 5, ' '},
    {"1E-0 ", Want::Data, 0, 5, ' '},
    {"17#1# ", Want::Data, 0, 6, ' '},
    {"1#1# ", Want::Data, 0, 5, ' '},
    {"2#2# ", Want::Data, 0, 5, ' '},
    {"16#G# ", Want::Data, 0, 6, ' '},
    // Incomplete items: the offending character stays the look-ahead.
    {"- 5", Want::Data, 0, 2, ' '},
    {"-", Want::Data, 0, 1, kEnd},
    {"1_ ", Want::Data, 0, 3, ' '},
    {"1__2", Want::Data, 0, 3, '_'},
    {"1E ", Want::Data, 0, 3, ' '},
    {"1E+\n", Want::Data, 0, 4, '\n'},
    {"16#FF ", Want::Data, 0, 6, ' '},
    {"16#FF:", Want::Data, 0, 6, ':'},
    {"16## ", Want::Data, 0, 4, '#'},
    {"abc", Want::Data, 0, 1, 'a'},
    {".5", Want::Data, 0, 1, '.'},
    {"\x80", Want::Data, 0, 1, 0x80},
    // The end of the input.
    {"", Want::End, 0, 0, kEnd},
    {"   \n\f \n", Want::End, 0, 7, kEnd},
    // CR is dropped before the byte that follows it, except as the very last byte.
    {"1\r2\n", Want::Value, 12, 4, '\n'},
    {"12\r\n", Want::Value, 12, 4, '\n'},
    {"1\r\r\r2 ", Want::Value, 12, 6, ' '},
    {"\r\n5 ", Want::Value, 5, 4, ' '},
    {"5\r", Want::Value, 5, 2, '\r'},
    {"\r", Want::Data, 0, 1, '\r'},
    {"-\r\r5 ", Want::Value, -5, 5, ' '},
};

TEST(Get_Integer, Table) {
  for (const Int_Case& c : kInt_Cases) {
    for (Path path : kPaths) {
      SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\", " << Path_Name(path));
      Input_File in = internal::Open_Text(c.input, path);
      const Outcome o = Get_One<std::int32_t>(in);
      EXPECT_EQ(o.got, c.want) << "Get = " << Want_Name(o.got) << ", want " << Want_Name(c.want);
      if (c.want == Want::Value) {
        EXPECT_EQ(o.int_value, c.value);
      }
      EXPECT_EQ(in.Bytes_Read(), c.read);
      EXPECT_EQ(in.Look_Ahead(), c.look_ahead);
    }
  }
}

struct Real_Case {
  std::string_view input;
  Want want;
  double value;
  std::uint64_t read;
  int look_ahead;
};

constexpr double kMin_Subnormal = 4.9406564584124654e-324;

constexpr Real_Case kReal_Cases[] = {
    // Forms of the decimal item.
    {"3 ", Want::Value, 3.0, 2, ' '},
    {"3. ", Want::Value, 3.0, 3, ' '},
    {"3.0 ", Want::Value, 3.0, 4, ' '},
    {"+3.0 ", Want::Value, 3.0, 5, ' '},
    {".5 ", Want::Value, 0.5, 3, ' '},
    {"+.5 ", Want::Value, 0.5, 4, ' '},
    {"5E-1 ", Want::Value, 0.5, 5, ' '},
    {"-.5 ", Want::Value, -0.5, 4, ' '},
    {". ", Want::Value, 0.0, 2, ' '},
    {"-. ", Want::Value, -0.0, 3, ' '},
    {"+.\n", Want::Value, 0.0, 3, '\n'},
    {".E2 ", Want::Value, 0.0, 4, ' '},
    {"3.E2 ", Want::Value, 300.0, 5, ' '},
    {"1_000.5 ", Want::Value, 1000.5, 8, ' '},
    {"1.5E3 ", Want::Value, 1500.0, 6, ' '},
    {"15e+2 ", Want::Value, 1500.0, 6, ' '},
    {"-0.0 ", Want::Value, -0.0, 5, ' '},
    {"-1.234567E+02 ", Want::Value, -123.4567, 14, ' '},
    {"42abc", Want::Value, 42.0, 3, 'a'},
    // Underscores after the point.
    {"1.5_ ", Want::Value, 1.5, 5, ' '},
    {"1.5__", Want::Value, 1.5, 5, '_'},
    {"1.2_5 ", Want::Value, 1.25, 6, ' '},
    {"1.5_E3 ", Want::Value, 1500.0, 7, ' '},
    {"1.5_e-1 ", Want::Value, 0.15, 8, ' '},
    {"1._5", Want::Value, 1.0, 3, '_'},
    {"._5", Want::Value, 0.0, 2, '_'},
    {"1_.5", Want::Data, 0, 3, '.'},
    // Based reals.
    {"16#F.8# ", Want::Value, 15.5, 8, ' '},
    {"2#1.1#E2 ", Want::Value, 6.0, 9, ' '},
    {"16#.8# ", Want::Value, 0.5, 7, ' '},
    {"16:F.8: ", Want::Value, 15.5, 8, ' '},
    {"16#F.8#E-1 ", Want::Value, 0.96875, 11, ' '},
    {"-16#0.0# ", Want::Value, -0.0, 9, ' '},
    {"10#1.5#E3 ", Want::Value, 1500.0, 10, ' '},
    {"8#7.4# ", Want::Value, 7.5, 7, ' '},
    {"4#3.2# ", Want::Value, 3.5, 7, ' '},
    {"3#2.1# ", Want::Value, 2.0 + 1.0 / 3.0, 7, ' '},
    {"5#4.4#E1 ", Want::Value, 24.0, 9, ' '},
    {"2#1.0#E-1074 ", Want::Value, kMin_Subnormal, 13, ' '},
    {"2#1.0#E-1075 ", Want::Value, 0.0, 13, ' '},  // half the least subnormal: ties to even
    {"2#1.1#E-1075 ", Want::Value, kMin_Subnormal, 13, ' '},
    {"16#F8# ", Want::Data, 0, 6, '#'},
    {"16:.8: ", Want::Data, 0, 4, '.'},
    {"16#F.8 ", Want::Data, 0, 7, ' '},
    {"8#8.0# ", Want::Data, 0, 7, ' '},
    {"17#1.0# ", Want::Data, 0, 8, ' '},
    {"2#1.0#E1024 ", Want::Data, 0, 12, ' '},
    // Range: overflow fails, underflow gives a subnormal or a zero.
    {"1E400 ", Want::Data, 0, 6, ' '},
    {"-1E400 ", Want::Data, 0, 7, ' '},
    {"1E-400 ", Want::Value, 0.0, 7, ' '},
    {"-1E-400 ", Want::Value, -0.0, 8, ' '},
    {"4.9E-324 ", Want::Value, kMin_Subnormal, 9, ' '},
    {"1.7976931348623157E308 ", Want::Value, 1.7976931348623157e308, 23, ' '},
    {"1.7976931348623159E308 ", Want::Data, 0, 23, ' '},
    {"1E99999999999999999999 ", Want::Data, 0, 23, ' '},
    {"0E99999999999999999999 ", Want::Value, 0.0, 23, ' '},
    // Incomplete items.
    {"1.5E", Want::Data, 0, 4, kEnd},
    {"1.5E- ", Want::Data, 0, 6, ' '},
    {"+ .5", Want::Data, 0, 2, ' '},
    {"E5", Want::Data, 0, 1, 'E'},
    // The limits of the one-operation road (19 digits, 2^53, 1E+-22, 4 exponent digits) and
    // the items just past them, which the general road reads.
    {"9007199254740992 ", Want::Value, 9007199254740992.0, 17, ' '},
    {"9007199254740993 ", Want::Value, 9007199254740992.0, 17, ' '},     // a tie, to even
    {"9007199254740995 ", Want::Value, 9007199254740996.0, 17, ' '},     // a tie, to even
    {"1801439850948199e1 ", Want::Value, 18014398509481992.0, 19, ' '},  // the product ties
    {"0000000000000000001 ", Want::Value, 1.0, 20, ' '},
    {"00000000000000000001 ", Want::Value, 1.0, 21, ' '},
    {"-0.000000000000000001 ", Want::Value, -1e-18, 22, ' '},
    {"-0.0000000000000000001 ", Want::Value, -1e-19, 23, ' '},
    {"1234567890123456789 ", Want::Value, 1234567890123456789.0, 20, ' '},
    {"12345678901234567890 ", Want::Value, 12345678901234567890.0, 21, ' '},
    {"1e22 ", Want::Value, 1e22, 5, ' '},
    {"1e23 ", Want::Value, 1e23, 5, ' '},
    {"1e-22 ", Want::Value, 1e-22, 6, ' '},
    {"1e-23 ", Want::Value, 1e-23, 6, ' '},
    {"12e21 ", Want::Value, 12e21, 6, ' '},
    // The product road (more than 2^53 or beyond 1E+-22, powers -128..128) and past it.
    {"-123.45678901234567 ", Want::Value, -123.45678901234567, 20, ' '},
    {"9999999999999999999e-147 ", Want::Value, 9999999999999999999e-147, 25, ' '},
    {"1e-128 ", Want::Value, 1e-128, 7, ' '},
    {"1e-129 ", Want::Value, 1e-129, 7, ' '},
    {"1e128 ", Want::Value, 1e128, 6, ' '},
    {"1e129 ", Want::Value, 1e129, 6, ' '},
    {"45035996273704975e-1 ", Want::Value, 4503599627370498.0, 21, ' '},  // a tie, to even
    {"45035996273704965e-1 ", Want::Value, 4503599627370496.0, 21, ' '},  // a tie, to even
    {"4503599627370497.5000000000000001 ", Want::Value, 4503599627370498.0, 34, ' '},
    {"1.5E0004 ", Want::Value, 15000.0, 9, ' '},
    {"1.5E00004 ", Want::Value, 15000.0, 10, ' '},
    {"0.1\t", Want::Value, 0.1, 4, '\t'},
    {"-1.234567E+02-", Want::Value, -123.4567, 14, '-'},
    {"-1.234567E+02x", Want::Value, -123.4567, 14, 'x'},
    {"-1.234567E+02E", Want::Value, -123.4567, 14, 'E'},
    {"-1.234567E+02.", Want::Value, -123.4567, 14, '.'},
    {"-1.234567E+02#", Want::Value, -123.4567, 14, '#'},
    {"-1.234567E+02_ ", Want::Data, 0, 15, ' '},
    {"-1.234567E+02_1 ", Want::Value, -1.234567e+21, 16, ' '},
    {"-1.234567#", Want::Value, -1.234567, 10, '#'},
    {"-1.234567_E+02 ", Want::Value, -123.4567, 15, ' '},
    {"-1.234567e+02 ", Want::Value, -123.4567, 14, ' '},
    {"-1.234567E+02\x80", Want::Value, -123.4567, 14, 0x80},
    {"-1.234567E+02;", Want::Value, -123.4567, 14, ';'},
    // The word lexer's limits (one digit before the point, 7 after it, 1 or 2 exponent digits;
    // with the fraction as eight places, the power is the exponent minus 8) and the items just
    // past them, which the byte lexer reads; values at the single-precision limits.
    {"9.9999999 ", Want::Value, 9.9999999, 10, ' '},
    {"9.99999999 ", Want::Value, 9.99999999, 11, ' '},
    {"-0.E+00 ", Want::Value, -0.0, 8, ' '},
    {"1.1234567 ", Want::Value, 1.1234567, 10, ' '},
    {"1.12345678 ", Want::Value, 1.12345678, 11, ' '},
    {"12345678.1234567 ", Want::Value, 12345678.1234567, 17, ' '},
    {"99999999.9999999 ", Want::Value, 99999999.9999999, 17, ' '},  // mantissa past 2^53
    {"123456789.5 ", Want::Value, 123456789.5, 12, ' '},
    {"12345678 ", Want::Value, 12345678.0, 9, ' '},
    {"123456789 ", Want::Value, 123456789.0, 10, ' '},
    {"1.5E30 ", Want::Value, 1.5e30, 7, ' '},    // power 22
    {"1.5E31 ", Want::Value, 1.5e31, 7, ' '},    // power 23: the product
    {"1.5E-14 ", Want::Value, 1.5e-14, 8, ' '},  // power -22
    {"1.5E-15 ", Want::Value, 1.5e-15, 8, ' '},  // power -23: the product
    {"1.5E123 ", Want::Value, 1.5e123, 8, ' '},
    {"1.5e+7 ", Want::Value, 1.5e7, 7, ' '},
    {"-1.234567E+2 ", Want::Value, -123.4567, 13, ' '},
    {"-1.234567E+023 ", Want::Value, -1.234567e23, 15, ' '},
    {"-0.0000001E-2 ", Want::Value, -1e-9, 14, ' '},
    {"-0.0000000E+00 ", Want::Value, -0.0, 15, ' '},
    {"3.4028235E+38 ", Want::Value, 3.4028235e38, 14, ' '},
    {"3.4028236E+38 ", Want::Value, 3.4028236e38, 14, ' '},
    {"1.1754944E-38 ", Want::Value, 1.1754944e-38, 14, ' '},
    {"1.4E-45 ", Want::Value, 1.4e-45, 8, ' '},
    {"7.0064923E-46 ", Want::Value, 7.0064923e-46, 14, ' '},
    {"16777217 ", Want::Value, 16777217.0, 9, ' '},
    {"-1.234567E+02a", Want::Value, -123.4567, 14, 'a'},
    // Malformed items that start like the word lexer's shape.
    {"-1.234567E+ ", Want::Data, 0, 12, ' '},
    {"-1.234567E ", Want::Data, 0, 11, ' '},
    {"-1.234567Ex", Want::Data, 0, 11, 'x'},
    {"1.5E1_ ", Want::Data, 0, 7, ' '},
    {"1.5E1_2 ", Want::Value, 1.5e12, 8, ' '},
    {"--1 ", Want::Data, 0, 2, '-'},
    {"-+1 ", Want::Data, 0, 2, '+'},
    {".. ", Want::Value, 0.0, 2, '.'},
    {"1.5.5 ", Want::Value, 1.5, 4, '.'},
    {"1.5:", Want::Value, 1.5, 4, ':'},
    {"12#1.8# ", Want::Value, 5.0 / 3.0, 8, ' '},
    {"1.5#", Want::Value, 1.5, 4, '#'},
    // CR handling.
    {"-1.234567E+02\r\r\n", Want::Value, -123.4567, 16, '\n'},
    {"-1.234567E+0\r2 ", Want::Value, -123.4567, 15, ' '},
    {"-1.234567E+02\r5 ", Want::Value, -1.234567e25, 16, ' '},
    {"1.\r5\r\n", Want::Value, 1.5, 6, '\n'},
    {"2.5\r\n", Want::Value, 2.5, 5, '\n'},
};

// Blanks behind an input that does not end at the end of the input change nothing in its first
// Get, and give the fast path's unrolled lexer the room it needs.
const std::string kRoom(100, ' ');

TEST(Get_Real, Table) {
  for (const Real_Case& c : kReal_Cases) {
    for (Path path : kPaths)
      for (bool room : {false, true}) {
        if (room && c.look_ahead == kEnd) continue;
        SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\", " << Path_Name(path)
                                        << (room ? ", room behind" : ""));
        Input_File in = internal::Open_Text(std::string(c.input) + (room ? kRoom : ""), path);
        const Outcome o = Get_One<double>(in);
        EXPECT_EQ(o.got, c.want) << "Get = " << Want_Name(o.got) << ", want " << Want_Name(c.want);
        if (c.want == Want::Value) {
          EXPECT_EQ(o.real_bits, std::bit_cast<std::uint64_t>(c.value))
              << "Get = " << std::bit_cast<double>(o.real_bits) << ", want " << c.value;
        }
        EXPECT_EQ(in.Bytes_Read(), c.read);
        EXPECT_EQ(in.Look_Ahead(), c.look_ahead);
      }
  }
}

// Items at every distance from the end of the text, where the fast path's margin runs out: Get
// after Get, the fast path reads the text as the byte-by-byte path does.
TEST(Get_Real, Items_Near_The_End_Of_The_Text) {
  static constexpr std::string_view kTail = "-1.234567E+02 1.5\n.5 12345678.1234567 1.5E-15 1E 7\n";
  for (std::size_t pad = 0; pad <= 2 * kTail.size(); ++pad) {
    const std::string text = "0" + std::string(pad, ' ') + std::string(kTail);
    SCOPED_TRACE(testing::Message() << pad << " blanks before the tail");
    Input_File fast = internal::Open_Text(text, Path::Fast_And_Slow);
    Input_File slow = internal::Open_Text(text, Path::Slow_Only);
    for (int k = 0; k < 10; ++k) {
      const Outcome a = Get_One<double>(fast);
      const Outcome b = Get_One<double>(slow);
      ASSERT_EQ(a.got, b.got) << "Get " << k;
      ASSERT_EQ(a.real_bits, b.real_bits) << "Get " << k;
      ASSERT_EQ(fast.Bytes_Read(), slow.Bytes_Read()) << "Get " << k;
      ASSERT_EQ(fast.Look_Ahead(), slow.Look_Ahead()) << "Get " << k;
      if (a.got == Want::End) break;
    }
  }
}

// Item length: 256 characters for an integer item, 512 for a real one; the character that would
// be one too many stays the look-ahead.
TEST(Get_Length, Buffer_Limits) {
  for (Path path : kPaths) {
    SCOPED_TRACE(Path_Name(path));
    const std::string int_256 = std::string(254, '0') + "42";
    Input_File a = internal::Open_Text(int_256 + "\n", path);
    const Outcome ok = Get_One<std::int32_t>(a);
    EXPECT_EQ(ok.got, Want::Value);
    EXPECT_EQ(ok.int_value, 42);
    EXPECT_EQ(a.Bytes_Read(), 257u);

    Input_File b = internal::Open_Text(int_256 + "7\n", path);
    EXPECT_EQ(Get_One<std::int32_t>(b).got, Want::Data);
    EXPECT_EQ(b.Bytes_Read(), 257u);
    EXPECT_EQ(b.Look_Ahead(), '7');

    const std::string real_512 = "0." + std::string(508, '0') + "25";
    Input_File c = internal::Open_Text(real_512 + " ", path);
    const Outcome r = Get_One<double>(c);
    EXPECT_EQ(r.got, Want::Value);
    EXPECT_EQ(r.real_bits, std::bit_cast<std::uint64_t>(0.0));
    Input_File d = internal::Open_Text(real_512 + "5 ", path);
    EXPECT_EQ(Get_One<double>(d).got, Want::Data);
    EXPECT_EQ(d.Bytes_Read(), 513u);
    EXPECT_EQ(d.Look_Ahead(), '5');
  }
}

// Several Gets on one input: the look-ahead is the only state carried between them.
TEST(Get_Sequence, Look_Ahead_Carries_Over) {
  for (Path path : kPaths) {
    SCOPED_TRACE(Path_Name(path));
    Input_File in = internal::Open_Text("42abc", path);
    EXPECT_EQ(Get_One<std::int32_t>(in).int_value, 42);
    EXPECT_EQ(Get_One<std::int32_t>(in).got, Want::Data);  // consumes nothing
    EXPECT_EQ(in.Bytes_Read(), 3u);
    EXPECT_EQ(Get_One<std::int32_t>(in).got, Want::Data);
    EXPECT_EQ(in.Look_Ahead(), 'a');

    Input_File s = internal::Open_Text("- 5", path);
    EXPECT_EQ(Get_One<std::int32_t>(s).got, Want::Data);
    EXPECT_EQ(Get_One<std::int32_t>(s).int_value, 5);

    Input_File m = internal::Open_Text("2\n1.0 2.0\r\n3.0\n4.0", path);
    EXPECT_EQ(Get_One<std::int32_t>(m).int_value, 2);
    for (double want : {1.0, 2.0, 3.0, 4.0})
      EXPECT_EQ(Get_One<double>(m).real_bits, std::bit_cast<std::uint64_t>(want));
    EXPECT_EQ(Get_One<double>(m).got, Want::End);
    EXPECT_EQ(Get_One<std::int32_t>(m).got, Want::End);  // again, and for either kind
    EXPECT_EQ(m.Bytes_Read(), 18u);
  }
}

TEST(Get_Sequence, End_Repeats) {
  for (Path path : kPaths) {
    Input_File in = internal::Open_Text("5", path);
    EXPECT_EQ(Get_One<std::int32_t>(in).int_value, 5);
    EXPECT_EQ(Get_One<std::int32_t>(in).got, Want::End);
    EXPECT_EQ(Get_One<double>(in).got, Want::End);
    Input_File empty = internal::Open_Text("", path);
    EXPECT_EQ(Get_One<double>(empty).got, Want::End);
    EXPECT_EQ(Get_One<double>(empty).got, Want::End);
  }
}

TEST(Get_Width, Only_Free_Format) {
  Input_File in = Input_File::Open_Text("12 ");
  std::int32_t v = 0;
  EXPECT_THROW(in.Get(v, 2), errors::Use_Error);
  EXPECT_EQ(in.Bytes_Read(), 0u);
  in.Get(v, 0);
  EXPECT_EQ(v, 12);
}

// The plain-text cores: error kinds and where `ptr` stops.
struct Core_Case {
  std::string_view input;
  Item_Kind kind;
  Scan_Error want;
  std::size_t stop;  // want ptr - first
};

constexpr Core_Case kCore_Cases[] = {
    {"  42 ", Item_Kind::Integer, Scan_Error::None, 4},
    {" \n ", Item_Kind::Integer, Scan_Error::End_Of_Input, 3},
    {"1E", Item_Kind::Integer, Scan_Error::Incomplete, 2},
    {"-x", Item_Kind::Integer, Scan_Error::Incomplete, 1},
    {"17#1#", Item_Kind::Integer, Scan_Error::Bad_Base, 5},
    {"16#G#", Item_Kind::Integer, Scan_Error::Bad_Digit, 5},
    {"1E-1", Item_Kind::Integer, Scan_Error::Negative_Exponent, 4},
    {"2147483648", Item_Kind::Integer, Scan_Error::Overflow, 10},
    {"1.5 ", Item_Kind::Real, Scan_Error::None, 3},
    {"1e400", Item_Kind::Real, Scan_Error::Overflow, 5},
    {"9#9.0#", Item_Kind::Real, Scan_Error::Bad_Digit, 6},
    {"1#1.0#", Item_Kind::Real, Scan_Error::Bad_Base, 6},
    {"16#F8#", Item_Kind::Real, Scan_Error::Incomplete, 5},
};

TEST(Scan_Core, Error_Kinds_And_Stops) {
  for (const Core_Case& c : kCore_Cases) {
    SCOPED_TRACE(c.input);
    const char* first = c.input.data();
    const char* last = first + c.input.size();
    std::int32_t i = -1;
    double d = -1;
    const Scan_Result r =
        c.kind == Item_Kind::Integer ? Scan_Integer(first, last, i) : Scan_Real(first, last, d);
    EXPECT_EQ(r.error, c.want) << "got " << Scan_Error_Name(r.error) << ", want "
                               << Scan_Error_Name(c.want);
    EXPECT_EQ(static_cast<std::size_t>(r.ptr - first), c.stop);
    if (c.want != Scan_Error::None) {
      EXPECT_TRUE(i == -1 && d == -1) << "value written on error";
    }
  }
}

// The window core: over a window that may end before the input does, an item is decided only
// where the window shows its end; at the window's end, or at a CR whose successor could continue
// the item, it is Undecided and the cut so far is handed back. Then the cut is continued over the
// rest of the text (as the whole input) from that progress.
struct Window_Case {
  std::string_view input;
  std::size_t window;  // bytes of the input in the window
  Scan_Error want;
  std::size_t stop;                // where the core stops (the look-ahead when decided)
  Scan_Error want_continued;       // Undecided only: the continued cut over the whole input
  std::size_t continued_stop = 0;  // and where it stops
};
constexpr Window_Case kWindow_Cases[] = {
    // decided within the window
    {"1.5 2", 5, Scan_Error::None, 3, Scan_Error::None},
    {"-x", 2, Scan_Error::Incomplete, 1, Scan_Error::None},
    {"1\r\n", 3, Scan_Error::None, 2, Scan_Error::None},       // the CRs dropped: LF ends it
    {"1e400 ", 6, Scan_Error::Overflow, 5, Scan_Error::None},  // a value error: the item consumed
    // handed on
    {"1.5", 3, Scan_Error::Undecided, 3, Scan_Error::None, 3},
    {"12345 ", 2, Scan_Error::Undecided, 2, Scan_Error::None, 5},
    {"1.", 1, Scan_Error::Undecided, 1, Scan_Error::None, 2},
    {"1E", 2, Scan_Error::Undecided, 2, Scan_Error::Incomplete, 2},
    {"1\r", 2, Scan_Error::Undecided, 1, Scan_Error::None, 1},    // a CR at the window's end
    {"1\r2 ", 4, Scan_Error::Undecided, 1, Scan_Error::None, 1},  // a CR before a digit
    {"1E\r\r+", 5, Scan_Error::Undecided, 2, Scan_Error::Incomplete, 2},  // before E's sign
    {"16#F.8", 6, Scan_Error::Undecided, 6, Scan_Error::Incomplete, 6},
};

TEST(Scan_Core, Window_Hands_Over_Where_It_Cannot_Decide) {
  for (const Window_Case& c : kWindow_Cases) {
    SCOPED_TRACE(c.input);
    const char* first = c.input.data();
    const char* last = first + c.input.size();
    Cut_Progress progress;
    double d = -1;
    const Scan_Result r =
        Scan_Real_Item(first, first, first + c.window, Range_End::Window, progress, d);
    EXPECT_EQ(r.error, c.want) << "got " << Scan_Error_Name(r.error) << ", want "
                               << Scan_Error_Name(c.want);
    EXPECT_EQ(static_cast<std::size_t>(r.ptr - first), c.stop);
    if (r.error != Scan_Error::Undecided) continue;
    EXPECT_EQ(d, -1) << "value written while undecided";
    // The input itself, without CRs, read on from the progress (CRs are the reader's to drop).
    const Scan_Result k = Scan_Real_Item(first, r.ptr, last, Range_End::Input, progress, d);
    EXPECT_EQ(k.error, c.want_continued) << "continued: got " << Scan_Error_Name(k.error);
    EXPECT_EQ(static_cast<std::size_t>(k.ptr - first), c.continued_stop);
  }
}

// Generated texts over the characters that matter, read to the end on both paths: every Get must
// agree on outcome, value, bytes read and look-ahead. Fixed seed: a failure repeats.
TEST(Get_Paths, Fast_And_Slow_Agree_On_Generated_Text) {
  static constexpr char kAlphabet[] = "0123456789__..++--##::EeFfxz  \t\n\n\r\f;";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += kAlphabet[pick(random)];
    if (round % 4 >= 2) text += kRoom;  // room for the fast path's unrolled lexer
    const bool real = round % 2 == 1;
    SCOPED_TRACE(testing::Message() << (real ? "real" : "integer") << " text \"" << text << "\"");
    Input_File fast = internal::Open_Text(text, Path::Fast_And_Slow);
    Input_File slow = internal::Open_Text(text, Path::Slow_Only);
    for (int k = 0; k < 64; ++k) {
      const Outcome a = real ? Get_One<double>(fast) : Get_One<std::int32_t>(fast);
      const Outcome b = real ? Get_One<double>(slow) : Get_One<std::int32_t>(slow);
      ASSERT_EQ(a.got, b.got) << "Get " << k;
      ASSERT_EQ(a.int_value, b.int_value) << "Get " << k;
      ASSERT_EQ(a.real_bits, b.real_bits) << "Get " << k;
      ASSERT_EQ(fast.Bytes_Read(), slow.Bytes_Read()) << "Get " << k;
      ASSERT_EQ(fast.Look_Ahead(), slow.Look_Ahead()) << "Get " << k;
      if (a.got == Want::End) break;
    }
  }
}

}  // namespace
}  // namespace rendezvous::textio
