// The floor programs: the wake floor (in both ways of making its workers) and the accept floor
// write the product's bytes (on every example and on a generated input, from a file and a pipe),
// and the creation floor makes its
// threads in every configuration and prints its one line, and the release floor gives back its
// storage in every configuration and prints its one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/matrix_text.h"
#include "testing/child_process.h"

namespace {

using test_support::Child_Result;
using test_support::Input_Kind;
using test_support::Read_File;

// The matrix floors: only the unavoidable wakes (workers with the thread library's stacks made by
// the reader; stacks cut from one mapping, made by one and by several creators at once), and two
// rendezvous per worker. Stacks of 1 MiB where the program takes them: a sanitizer's threads need
// more than 256 KiB of a given stack.
const std::vector<std::string> kMatrix_Floors[] = {
    {WAKE_FLOOR},
    {WAKE_FLOOR, "one_mapping", "1", "1024"},
    {WAKE_FLOOR, "one_mapping", "3", "1024"},
    {ACCEPT_FLOOR},
};

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(Matrix_Floors, WriteTheExpectedBytesOnEveryExample) {
  for (const std::vector<std::string>& floor : kMatrix_Floors) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KVOREN_EXAMPLES)) {
      if (entry.path().extension() != ".in") continue;
      ++examples;
      std::filesystem::path out = entry.path();
      out.replace_extension(".out");
      const std::string want = Read_File(out.string());
      const std::string input = Read_File(entry.path().string());
      for (const Input_Kind kind : {Input_Kind::Regular_File, Input_Kind::Pipe}) {
        SCOPED_TRACE(Joined(floor) + " " + entry.path().filename().string() +
                     (kind == Input_Kind::Pipe ? ", pipe" : ", file"));
        const Child_Result got = test_support::Run(floor, input, kind);
        EXPECT_EQ(got.out, want);
        EXPECT_EQ(got.status, 0);
      }
    }
    EXPECT_GE(examples, 5) << "the examples directory " << KVOREN_EXAMPLES << " looks empty";
  }
}

// An order well beyond the CPUs: rows summed in place (the wake floor) or from copies fetched by
// a second hand-off (the accept floor) must give the serial peer's bytes.
TEST(Matrix_Floors, AgreeWithTheSerialPeerOnAGeneratedInput) {
  const std::string input = bench::Product_Input(300, 2468u);
  const Child_Result serial = test_support::Run({SERIAL_PEER_TEXTIO}, input, Input_Kind::Pipe);
  ASSERT_EQ(serial.status, 0);
  for (const std::vector<std::string>& floor : kMatrix_Floors) {
    SCOPED_TRACE(Joined(floor));
    const Child_Result got = test_support::Run(floor, input, Input_Kind::Regular_File);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, serial.out);
  }
  // A reader that sleeps at once meets every worker asleep: the second hand-off must still wake it.
  const Child_Result sleeping = test_support::Run({ACCEPT_FLOOR, "0"}, input, Input_Kind::Pipe);
  EXPECT_EQ(sleeping.status, 0);
  EXPECT_EQ(sleeping.out, serial.out);
}

// The wake floor refuses a way of making its workers it does not know before it writes anything,
// and reports a one mapping of stacks that cannot be made (here: larger than any address space)
// as a worker that could not be created, after the order prompt alone.
TEST(Wake_Floor, RefusesUnknownArgumentsAndReportsAStackMappingThatCannotBeMade) {
  const std::vector<std::string> kRefused[] = {
      {WAKE_FLOOR, "library"},
      {WAKE_FLOOR, "one_mapping"},
      {WAKE_FLOOR, "one_mapping", "0"},
      {WAKE_FLOOR, "one_mapping", "2", "8"},
      {WAKE_FLOOR, "one_mapping", "2", "256", "extra"},
  };
  for (const std::vector<std::string>& argv : kRefused) {
    SCOPED_TRACE(Joined(argv));
    const Child_Result got = test_support::Run(argv, "2\n", Input_Kind::Pipe);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find("usage"), std::string::npos) << got.err;
  }
  const std::string expected = Read_File(std::string(KVOREN_EXAMPLES) + "/order2.out");
  const std::string order_prompt = expected.substr(0, expected.find('\n') + 1);
  for (const char* creators : {"1", "3"}) {
    SCOPED_TRACE(creators);
    // 100 stacks of 2 TiB each: 200 TiB, beyond a 47-bit address space.
    const Child_Result got = test_support::Run({WAKE_FLOOR, "one_mapping", creators, "2147483647"},
                                               "100\n", Input_Kind::Pipe);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, order_prompt);
    EXPECT_NE(got.err.find("a worker thread could not be created"), std::string::npos) << got.err;
  }
}

// Each configuration: "<mode> <creators> <count> <start_ns> <release_ns>", both times positive.
// Stacks of 1 MiB: a sanitizer's threads need more than the programs' 256 KiB of a given stack.
TEST(Creation_Floor, PrintsOneLinePerConfiguration) {
  struct Case {
    const char* mode;
    const char* creators;
  };
  constexpr Case kCases[] = {
      {"library", "1"}, {"library", "3"}, {"one_mapping", "1"}, {"one_mapping", "3"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.creators);
    const Child_Result got = test_support::Run({CREATION_FLOOR, c.mode, c.creators, "100", "1024"},
                                               "", Input_Kind::Pipe);
    ASSERT_EQ(got.status, 0);
    std::istringstream line(got.out);
    std::string mode, rest;
    int creators = 0, count = 0;
    long long start_ns = 0, release_ns = 0;
    ASSERT_TRUE(line >> mode >> creators >> count >> start_ns >> release_ns) << got.out;
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(creators, std::stoi(c.creators));
    EXPECT_EQ(count, 100);
    EXPECT_GT(start_ns, 0);
    EXPECT_GT(release_ns, 0);
    EXPECT_FALSE(line >> rest) << "more than one line: " << got.out;
  }
  EXPECT_NE(test_support::Run({CREATION_FLOOR, "neither", "1"}, "", Input_Kind::Pipe).status, 0);
}

// Each configuration: "<mib> <releasers> <fill_ns> <release_ns>", both times positive; a
// mapping that cannot be sized is refused.
TEST(Release_Floor, PrintsOneLinePerConfiguration) {
  for (const char* releasers : {"1", "3"}) {
    SCOPED_TRACE(releasers);
    const Child_Result got =
        test_support::Run({RELEASE_FLOOR, "8", releasers}, "", Input_Kind::Pipe);
    ASSERT_EQ(got.status, 0);
    std::istringstream line(got.out);
    std::string rest;
    int mib = 0, count = 0;
    long long fill_ns = 0, release_ns = 0;
    ASSERT_TRUE(line >> mib >> count >> fill_ns >> release_ns) << got.out;
    EXPECT_EQ(mib, 8);
    EXPECT_EQ(count, std::stoi(releasers));
    EXPECT_GT(fill_ns, 0);
    EXPECT_GT(release_ns, 0);
    EXPECT_FALSE(line >> rest) << "more than one line: " << got.out;
  }
  EXPECT_NE(test_support::Run({RELEASE_FLOOR, "0"}, "", Input_Kind::Pipe).status, 0);
}

}  // namespace
