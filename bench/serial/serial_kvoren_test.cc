// The serial peers: their step arithmetic, narrowing and result lines, and the four programs run
// end to end on the same inputs, which must give the same bytes.
#include "bench/serial/serial_kvoren.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/matrix_text.h"

namespace serial {
namespace {

TEST(Dot_Product, RoundsTheSumToSinglePrecisionAfterEveryStep) {
  // 1e8 + 1 rounds back to 1e8 in single precision, so the last step gives 0, not 1.
  const float row[] = {1.0e8f, 1.0f, -1.0e8f};
  const float vector[] = {1.0f, 1.0f, 1.0f};
  float p = -1;
  ASSERT_TRUE(Dot_Product(row, vector, 3, p));
  EXPECT_EQ(p, 0.0f);
}

TEST(Dot_Product, KeepsTheProductExactBeforeTheAddition) {
  // (-1) x 1 + (1 + 2^-23)(1 + 2^-22) = 3 x 2^-23 + 2^-45 exactly; a rounded product would lose
  // the 2^-45.
  const float row[] = {-1.0f, 1.0f + 0x1p-23f};
  const float vector[] = {1.0f, 1.0f + 0x1p-22f};
  float p = 0;
  ASSERT_TRUE(Dot_Product(row, vector, 2, p));
  EXPECT_EQ(p, static_cast<float>(3 * 0x1p-23 + 0x1p-45));
}

TEST(Dot_Product, EmptyRowAndOverflow) {
  float p = -1;
  ASSERT_TRUE(Dot_Product(nullptr, nullptr, 0, p));
  EXPECT_EQ(p, 0.0f);
  const float big[] = {1.0e20f};
  EXPECT_FALSE(Dot_Product(big, big, 1, p)) << "1e20 x 1e20 is beyond the 32-bit range";
}

// Rows side by side give each row what Dot_Product gives it, up to the first overflowing row.
TEST(Dot_Products, AgreeWithDotProductRowByRow) {
  constexpr int kN = 5, kRows = 11;  // one group of eight and three rows alone
  float matrix[kRows * kN];
  float vector[kN];
  unsigned seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>(static_cast<int>(seed >> 8) % 20001 - 10000) / 7.0f;
  };
  for (float& x : matrix) x = next();
  for (float& x : vector) x = next();
  for (const int overflow_row : {kRows, 2, 9}) {  // none, one inside the group, one after it
    SCOPED_TRACE(overflow_row);
    float rows[kRows * kN];
    std::copy(matrix, matrix + kRows * kN, rows);
    if (overflow_row < kRows) rows[overflow_row * kN + 1] = 3.0e38f;
    float vector_big[kN];
    std::copy(vector, vector + kN, vector_big);
    vector_big[1] = 1.0e10f;
    float out[kRows];
    const int done = Dot_Products(rows, vector_big, kN, kRows, out);
    ASSERT_EQ(done, overflow_row);
    for (int i = 0; i < done; ++i) {
      float want = 0;
      ASSERT_TRUE(Dot_Product(rows + i * kN, vector_big, kN, want));
      EXPECT_EQ(out[i], want) << "row " << i;
    }
  }
}

TEST(Narrow, RoundsToNearestAndRefusesBeyondTheRange) {
  float f = 0;
  EXPECT_TRUE(Narrow(3.4028235e38, f));
  EXPECT_EQ(f, 3.4028235e38f);
  EXPECT_TRUE(Narrow(0x1.ffffffp+127 - 0x1p+100, f)) << "just below half an ulp rounds down";
  EXPECT_FALSE(Narrow(0x1.ffffffp+127, f)) << "half an ulp above the largest ties to 2^128";
  EXPECT_FALSE(Narrow(1.0e39, f));
  EXPECT_TRUE(Narrow(1.0e-50, f));
  EXPECT_EQ(f, 0.0f);
}

TEST(Append_Result, WritesTheTwelveCharacterImageAndCrLf) {
  std::string out;
  Append_Result(out, 17.0f);
  Append_Result(out, -0.5f);
  Append_Result(out, 12345.678f);
  EXPECT_EQ(out, " 1.70000E+01\r\n-5.00000E-01\r\n 1.23457E+04\r\n");
}

// ---- The four programs end to end -------------------------------------------------------------

struct Run_Result {
  std::string out;
  int status;
};

// How the program's standard input is given: a regular file, or a pipe from another process.
enum class Input_Enum { kFile, kPipe };

Run_Result Run_Program(const std::string& program, const std::string& input,
                       Input_Enum how = Input_Enum::kFile) {
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "serial_peer_in.txt";
  const std::string out_path = dir + "serial_peer_out.txt";
  std::ofstream(in_path, std::ios::binary) << input;
  const std::string redirect = how == Input_Enum::kFile
                                   ? "'" + program + "' < '" + in_path + "'"
                                   : "cat '" + in_path + "' | '" + program + "'";
  const std::string command = redirect + " > '" + out_path + "' 2>/dev/null";
  const int raw = std::system(command.c_str());
  std::stringstream out;
  out << std::ifstream(out_path, std::ios::binary).rdbuf();
  return {out.str(), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

const std::string kPrompts =
    "zadej rad integer\r\nzadej realove prvky matice\r\nzadej realove prvky vektoru\r\n";

// "1", "1.0", blanks, and "2.0" as the last bytes of exactly 4096.
std::string One_Page_Input() {
  std::string s = "1\n1.0";
  s.append(4096 - s.size() - 3, ' ');
  return s + "2.0";
}

struct Program_Case {
  const char* name;
  std::string input;
  std::string want_out;
  int want_status;
};

const Program_Case kProgramCases[] = {
    {"order 2", "2\n1.0 2.0\n3.0 4.0\n5.0 6.0\n", kPrompts + " 1.70000E+01\r\n 3.90000E+01\r\n", 0},
    {"one per line, CR LF", "2\r\n1.0\r\n2.0\r\n3.0\r\n4.0\r\n5.0\r\n6.0\r\n",
     kPrompts + " 1.70000E+01\r\n 3.90000E+01\r\n", 0},
    {"all on one line, no line end", "2 1.0 2.0 3.0 4.0 5.0 6.0",
     kPrompts + " 1.70000E+01\r\n 3.90000E+01\r\n", 0},
    {"order 1, zero", "1\n0.0\n7.0\n", kPrompts + " 0.00000E+00\r\n", 0},
    {"order 0", "0\n", kPrompts, 0},
    {"negative order", "-3\n", kPrompts, 0},
    {"malformed matrix element", "2\nabc\n",
     "zadej rad integer\r\nzadej realove prvky matice\r\nVADNY TYP\r\n", 0},
    {"vector element beyond the 32-bit range", "1\n1.0\n1.0E39\n", kPrompts + "VADNY TYP\r\n", 0},
    {"end inside the matrix", "2\n1.0 2.0\n", "zadej rad integer\r\nzadej realove prvky matice\r\n",
     1},
    {"overflowing sum", "1\n1.0E20\n1.0E20\n", kPrompts, 1},
    {"order too large", "23171\n", "zadej rad integer\r\n", 1},
    {"no input at all", "", "zadej rad integer\r\n", 1},
    {"order with two signs", "+-1\n", "zadej rad integer\r\n", 1},
    {"order with a plus", "+1\n2.0\n3.0\n", kPrompts + " 6.00000E+00\r\n", 0},
    // An item ends where a byte cannot continue it, and the next one starts there.
    {"item run into a letter", "1\n1.0x\n2.0\n", kPrompts + "VADNY TYP\r\n", 0},
    {"order run into a letter", "2x\n",
     "zadej rad integer\r\nzadej realove prvky matice\r\nVADNY TYP\r\n", 0},
    {"items run together", "1\n2.5-3.0\n", kPrompts + "-7.50000E+00\r\n", 0},
    // A mapped input of a whole page has no byte of its own after it: the last item still ends.
    {"one page, the last item at its end", One_Page_Input(), kPrompts + " 2.00000E+00\r\n", 0},
};

class Serial_Peer : public ::testing::TestWithParam<const char*> {};

TEST_P(Serial_Peer, WritesWhatTheProgramWrites) {
  for (const Input_Enum how : {Input_Enum::kFile, Input_Enum::kPipe}) {
    for (const Program_Case& c : kProgramCases) {
      SCOPED_TRACE(std::string(c.name) + (how == Input_Enum::kFile ? ", file" : ", pipe"));
      Run_Result got = Run_Program(GetParam(), c.input, how);
      EXPECT_EQ(got.out, c.want_out);
      EXPECT_EQ(got.status, c.want_status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Serial_Peer,
                         ::testing::Values(SERIAL_PEER_CIN, SERIAL_PEER_FROM_CHARS,
                                           SERIAL_PEER_STREAM, SERIAL_PEER_TEXTIO));

// A larger input of the benchmarks' shape, with items that straddle the stream peer's blocks.
TEST(Serial_Peers, AgreeByteForByteOnAGeneratedInput) {
  const int n = 300;
  const std::string input = bench::Product_Input(n, 12345u);
  ASSERT_GT(input.size(), size_t{1} << 20) << "the input must span more than one block";
  const Run_Result cin = Run_Program(SERIAL_PEER_CIN, input);
  ASSERT_EQ(cin.status, 0);
  EXPECT_EQ(cin.out.size(), kPrompts.size() + 14u * n);
  EXPECT_EQ(Run_Program(SERIAL_PEER_FROM_CHARS, input).out, cin.out);
  EXPECT_EQ(Run_Program(SERIAL_PEER_STREAM, input).out, cin.out);
  EXPECT_EQ(Run_Program(SERIAL_PEER_STREAM, input, Input_Enum::kPipe).out, cin.out)
      << "read from a pipe, the items straddle the blocks";
  EXPECT_EQ(Run_Program(SERIAL_PEER_TEXTIO, input).out, cin.out);
  EXPECT_EQ(Run_Program(SERIAL_PEER_TEXTIO, input, Input_Enum::kPipe).out, cin.out);
}

}  // namespace
}  // namespace serial
