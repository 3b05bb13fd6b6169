// The threads peer: its workers' hand-offs (the copies are the workers' own, an overflowing sum,
// workers never handed a row), and the program end to end on the examples and on a generated
// input, which must give the product's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/matrix_text.h"
#include "bench/serial/serial_kvoren.h"
#include "bench/threads_peer/row_workers.h"
#include "testing/child_process.h"

namespace threads_peer {
namespace {

// Rows of order n with values that differ per row, so that a row handed to the wrong worker or
// read after it was changed shows in its sum.
std::vector<float> Rows(int n) {
  std::vector<float> m(static_cast<std::size_t>(n) * n);
  for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<float>(k % 97) / 8.0f - 3.0f;
  return m;
}

float Want(const std::vector<float>& m, const std::vector<float>& v, int i, int n) {
  float want = 0;
  EXPECT_TRUE(serial::Dot_Product(&m[static_cast<std::size_t>(i) * n], v.data(), n, want));
  return want;
}

// Every row and the vector are overwritten as soon as Hand_Out returns, before any Collect: the
// sums must be those of the values handed out.
TEST(Row_Workers, SumTheCopiesMadeDuringTheHandOut) {
  constexpr int kN = 40;
  const std::vector<float> m = Rows(kN);
  std::vector<float> v(kN);
  for (int j = 0; j < kN; ++j) v[j] = static_cast<float>(j) - 7.5f;
  std::vector<float> row_buffer(kN), vector_buffer(kN);
  Row_Workers workers(kN);
  ASSERT_TRUE(workers.Start());
  for (int i = 0; i < kN; ++i) {
    row_buffer.assign(m.begin() + i * kN, m.begin() + (i + 1) * kN);
    vector_buffer = v;
    ASSERT_EQ(workers.Hand_Out(i, row_buffer.data(), vector_buffer.data(), kN),
              Collect_Status::kOk);
    row_buffer.assign(kN, 1.0e30f);
    vector_buffer.assign(kN, -1.0e30f);
  }
  for (int i = 0; i < kN; ++i) {
    float got = -1;
    ASSERT_EQ(workers.Collect(i, got), Collect_Status::kOk) << "row " << i;
    EXPECT_EQ(got, Want(m, v, i, kN)) << "row " << i;
  }
  workers.Join_All();
}

// Row 1 overflows (1e20 x 1e20); the rows around it still deliver.
TEST(Row_Workers, ReportAnOverflowingSumForItsRowOnly) {
  const float rows[3][1] = {{2.0f}, {1.0e20f}, {-3.0f}};
  const float vector[1] = {1.0e20f};
  const float small_vector[1] = {4.0f};
  Row_Workers workers(3);
  ASSERT_TRUE(workers.Start());
  ASSERT_EQ(workers.Hand_Out(0, rows[0], small_vector, 1), Collect_Status::kOk);
  ASSERT_EQ(workers.Hand_Out(1, rows[1], vector, 1), Collect_Status::kOk);
  ASSERT_EQ(workers.Hand_Out(2, rows[2], small_vector, 1), Collect_Status::kOk);
  float got = 0;
  ASSERT_EQ(workers.Collect(0, got), Collect_Status::kOk);
  EXPECT_EQ(got, 8.0f);
  EXPECT_EQ(workers.Collect(1, got), Collect_Status::kOverflow);
  ASSERT_EQ(workers.Collect(2, got), Collect_Status::kOk);
  EXPECT_EQ(got, -12.0f);
}

// Workers never handed a row (the input was malformed), and some handed a row but never
// collected, end at Join_All or at the destructor instead of waiting for ever.
TEST(Row_Workers, EndWorkersNeverHandedARowOrNeverCollected) {
  for (const int handed : {0, 2, 5}) {
    SCOPED_TRACE(handed);
    const float row[2] = {1.0f, 2.0f};
    Row_Workers workers(5);
    ASSERT_TRUE(workers.Start());
    for (int i = 0; i < handed; ++i) {
      ASSERT_EQ(workers.Hand_Out(i, row, row, 2), Collect_Status::kOk);
    }
    if (handed == 2) workers.Join_All();  // otherwise the destructor joins
  }
}

TEST(Row_Workers, OrderZeroHasNoThreads) {
  Row_Workers workers(0);
  EXPECT_TRUE(workers.Start());
  workers.Join_All();
}

// ---- The program end to end -------------------------------------------------------------------

using test_support::Input_Kind;
using test_support::Read_File;
using Run_Result = test_support::Child_Result;

// Runs `program` with `input` on standard input (a regular file or a pipe).
Run_Result Run_Program(const std::string& program, const std::string& input, Input_Kind kind) {
  return test_support::Run({program}, input, kind);
}

// Every example input gives the bytes of its .out file and status 0, from a file and a pipe.
TEST(Threads_Peer, WritesTheExpectedBytesOnEveryExample) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KVOREN_EXAMPLES)) {
    if (entry.path().extension() != ".in") continue;
    ++examples;
    std::filesystem::path out = entry.path();
    out.replace_extension(".out");
    const std::string want = Read_File(out.string());
    const std::string input = Read_File(entry.path().string());
    for (const Input_Kind kind : {Input_Kind::Regular_File, Input_Kind::Pipe}) {
      SCOPED_TRACE(entry.path().filename().string() +
                   (kind == Input_Kind::Pipe ? ", pipe" : ", file"));
      const Run_Result got = Run_Program(THREADS_PEER, input, kind);
      EXPECT_EQ(got.out, want);
      EXPECT_EQ(got.status, 0);
    }
  }
  EXPECT_GE(examples, 5) << "the examples directory " << KVOREN_EXAMPLES << " looks empty";
}

// An input of the benchmarks' shape, of an order well beyond the CPUs, read as the serial peer
// that uses the same reader reads it.
TEST(Threads_Peer, AgreesWithTheSerialPeerOnAGeneratedInput) {
  const int n = 300;
  const std::string input = bench::Product_Input(n, 4321u);
  const Run_Result serial = Run_Program(SERIAL_PEER_TEXTIO, input, Input_Kind::Regular_File);
  ASSERT_EQ(serial.status, 0);
  ASSERT_EQ(serial.out.size(), serial::kOrder_Prompt.size() + serial::kMatrix_Prompt.size() +
                                   serial::kVector_Prompt.size() + 14u * n);
  for (const Input_Kind kind : {Input_Kind::Regular_File, Input_Kind::Pipe}) {
    SCOPED_TRACE(kind == Input_Kind::Pipe ? "pipe" : "file");
    const Run_Result got = Run_Program(THREADS_PEER, input, kind);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, serial.out);
  }
}

}  // namespace
}  // namespace threads_peer
