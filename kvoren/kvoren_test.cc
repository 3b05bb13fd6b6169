// End-to-end tests of the program kvoren, run as a child process: standard output byte for byte
// (CR LF included), standard error (empty, or the report of an unhandled error), exit status 0 in
// every case, prompts that reach the console before the program waits for the next line, and
// input past the last value needed left unread for the next reader.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"
#include "testing/exact_reference.h"
#include "testing/reference_image.h"

namespace kvoren {
namespace {

using test_support::Child;
using test_support::Child_Result;
using test_support::Input_Kind;
using test_support::Read_File;

constexpr const char* kProgram = KVOREN_PROGRAM;
constexpr const char* kExamples = KVOREN_EXAMPLES;

const std::string kPrompt_Order = "zadej rad integer\r\n";
const std::string kPrompt_Matrix = "zadej realove prvky matice\r\n";
const std::string kPrompt_Vector = "zadej realove prvky vektoru\r\n";
const std::string kPrompts = kPrompt_Order + kPrompt_Matrix + kPrompt_Vector;

constexpr Input_Kind kBoth_Kinds[] = {Input_Kind::Regular_File, Input_Kind::Pipe};

const char* Kind_Name(Input_Kind kind) {
  return kind == Input_Kind::Pipe ? "from a pipe" : "from a regular file";
}

Child_Result Run_Kvoren(const std::string& input, Input_Kind kind) {
  return test_support::Run({kProgram}, input, kind);
}

// The report of an error that left the main procedure, for the error of the given kind.
void Expect_Report(const Child_Result& r, rendezvous::errors::Error_Kind kind) {
  const std::string& err = r.err;
  EXPECT_TRUE(err.starts_with(
      "Program terminated by an exception propagated out of the main subprogram.\r\n"))
      << err;
  EXPECT_NE(err.find(std::string("\r\nException raised : ") + rendezvous::errors::Full_Name(kind) +
                     "\r\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\r\nExecutable name:   "), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\r\nEnd of propagation.\r\nProgram aborted.\r\n")) << err;
}

// ---- The bundled examples: input and expected output side by side ----

constexpr const char* kExample_Names[] = {
    "order2",         "order2_one_per_line", "order2_one_line", "order1_zero",  "order0",
    "order_negative", "bad_matrix",          "bad_vector",      "mixed_syntax", "order8",
};

TEST(Kvoren, Examples_Give_Their_Expected_Output) {
  for (const char* name : kExample_Names) {
    const std::string base = std::string(kExamples) + "/" + name;
    const std::string input = Read_File(base + ".in"), want = Read_File(base + ".out");
    for (Input_Kind kind : kBoth_Kinds) {
      SCOPED_TRACE(std::string(name) + " " + Kind_Name(kind));
      const Child_Result r = Run_Kvoren(input, kind);
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 0);
    }
  }
}

// ---- Errors that leave the main procedure: the report, and what came before it ----

struct Report_Case {
  const char* name;
  const char* input;
  std::string want_out;
  rendezvous::errors::Error_Kind want_error;
};

const Report_Case kReport_Cases[] = {
    {"malformed order", "x\n", kPrompt_Order, rendezvous::errors::Error_Kind::Data_Error},
    {"order beyond the 32-bit range", "2147483648\n", kPrompt_Order,
     rendezvous::errors::Error_Kind::Data_Error},
    {"no order", "", kPrompt_Order, rendezvous::errors::Error_Kind::End_Error},
    {"blanks but no order", "  \n\n\t\n", kPrompt_Order, rendezvous::errors::Error_Kind::End_Error},
    {"order too large for the size test", "23171\n", kPrompt_Order,
     rendezvous::errors::Error_Kind::Constraint_Error},
    {"row too large for the size test", "536870912\n", kPrompt_Order,
     rendezvous::errors::Error_Kind::Constraint_Error},
    {"input ends in the matrix", "2\n1.0 2.0\n3.0", kPrompt_Order + kPrompt_Matrix,
     rendezvous::errors::Error_Kind::End_Error},
    {"input ends before the vector", "2\n1.0 2.0\n3.0 4.0\n", kPrompts,
     rendezvous::errors::Error_Kind::End_Error},
    {"input ends in the vector", "2\n1.0 2.0\n3.0 4.0\n5.0\n", kPrompts,
     rendezvous::errors::Error_Kind::End_Error},
    {"sum of the only row overflows", "1\n1.0E20\n1.0E20\n", kPrompts,
     rendezvous::errors::Error_Kind::Tasking_Error},
    // Row 1 is written before worker 2, ended by its overflow, makes the collection fail.
    {"sum of the second row overflows", "2\n1 2\n1 1E20\n1 1E20\n", kPrompts + " 2.00000E+20\r\n",
     rendezvous::errors::Error_Kind::Tasking_Error},
    // Worker 1 fails while worker 2 would succeed: nothing is written.
    {"sum of the first row overflows", "2\n1E20 1\n1 2\n1E20 1\n", kPrompts,
     rendezvous::errors::Error_Kind::Tasking_Error},
};

TEST(Kvoren, Unhandled_Errors_End_With_The_Report_And_Status_0) {
  for (const Report_Case& c : kReport_Cases) {
    for (Input_Kind kind : kBoth_Kinds) {
      SCOPED_TRACE(std::string(c.name) + " " + Kind_Name(kind));
      const Child_Result r = Run_Kvoren(c.input, kind);
      EXPECT_EQ(r.out, c.want_out);
      Expect_Report(r, c.want_error);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 0);
    }
  }
}

#ifndef KVOREN_SANITIZED
// With an address space too small for the matrix, reserving the block is STORAGE_ERROR, before the
// matrix prompt. (Sanitizer runtimes need a large address space of their own, so not there.)
TEST(Kvoren, Block_That_Cannot_Be_Had_Is_Storage_Error) {
  const std::string command = std::string("ulimit -v 300000 && exec ") + kProgram;
  const Child_Result r = test_support::Run({"/bin/sh", "-c", command}, "20000\n", Input_Kind::Pipe);
  EXPECT_EQ(r.out, kPrompt_Order);
  Expect_Report(r, rendezvous::errors::Error_Kind::Storage_Error);
  EXPECT_EQ(r.status, 0);
}
#endif

// ---- The arithmetic as the output shows it ----

struct Result_Case {
  const char* name;
  const char* input;
  std::string want_out;  // after the three prompts
};

const Result_Case kResult_Cases[] = {
    // Rounding after every step: 1E8 + 1 is 1E8 again in 32 bits, so the row sums to 0, not 1.
    {"rounded every step", "3\n1E8 1 -1E8\n0 0 0\n0 0 0\n1 1 1\n",
     " 0.00000E+00\r\n 0.00000E+00\r\n 0.00000E+00\r\n"},
    // A product below the normal range gives the smallest subnormal, without error.
    {"subnormal result", "1\n1E-30\n1E-15\n", " 1.40130E-45\r\n"},
    {"negative zero product", "1\n-0.0\n5\n", " 0.00000E+00\r\n"},
    {"negative result", "2\n-2.5 0\n0 1\n1 -0.5\n", "-2.50000E+00\r\n-5.00000E-01\r\n"},
    // Narrowing at the top: the largest 64-bit value below 2^128 - 2^103 rounds to the largest
    // 32-bit real; 2^128 - 2^103 itself is out of range (the next case).
    {"largest real", "1\n3.4028235677973362E38\n1\n", " 3.40282E+38\r\n"},
    {"half an ulp above the largest real", "1\n3.4028235677973366E38\n1\n", "VADNY TYP\r\n"},
    {"largest real, negative", "1\n-3.4028235677973362E38\n1\n", "-3.40282E+38\r\n"},
};

TEST(Kvoren, Arithmetic_Edge_Cases_Reach_The_Output) {
  for (const Result_Case& c : kResult_Cases) {
    SCOPED_TRACE(c.name);
    const Child_Result r = Run_Kvoren(c.input, Input_Kind::Pipe);
    const bool bad = c.want_out == "VADNY TYP\r\n";
    EXPECT_EQ(r.out, (bad ? kPrompt_Order + kPrompt_Matrix : kPrompts) + c.want_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// ---- Random matrices against the independent reference ----

// A random real written like the program's users write them, and its 32-bit value.
struct Random_Real {
  std::string text;
  float value;
};

Random_Real Make_Real(std::mt19937& rng) {
  std::uniform_int_distribution<int> mantissa(0, 9999999), exponent(-6, 6), sign(0, 1);
  const int m = mantissa(rng), e = exponent(rng);
  char text[32];
  std::snprintf(text, sizeof text, "%s%d.%06dE%+03d", sign(rng) ? "-" : "", m / 1000000,
                m % 1000000, e);
  // The input's 64-bit value rounded to 32 bits, as the program narrows it.
  return {text, static_cast<float>(std::strtod(text, nullptr))};
}

TEST(Kvoren, Random_Matrices_Match_The_Reference) {
  std::mt19937 rng(1234);
  for (int order : {1, 3, 17, 64, 150}) {
    std::vector<float> x(static_cast<std::size_t>(order) * order), u(order);
    std::string input = std::to_string(order) + "\n";
    int column = 0;
    auto add = [&](float& slot) {
      const Random_Real real = Make_Real(rng);
      slot = real.value;
      input += real.text;
      input += ++column % 5 == 0 ? "\n" : " ";
    };
    for (float& slot : x) add(slot);
    for (float& slot : u) add(slot);
    std::string want = kPrompts;
    for (int i = 0; i < order; ++i) {
      const std::optional<float> p =
          test_support::Reference_Dot(&x[std::size_t(i) * order], u.data(), order);
      ASSERT_TRUE(p.has_value()) << "row " << i + 1 << " overflows; pick another seed";
      ASSERT_FALSE(test_support::Near_Tie(*p))
          << "row " << i + 1 << " is a near tie; pick another seed";
      want += test_support::Reference_Image(*p) + "\r\n";
    }
    for (Input_Kind kind : kBoth_Kinds) {
      SCOPED_TRACE("order " + std::to_string(order) + " " + Kind_Name(kind));
      const Child_Result r = Run_Kvoren(input, kind);
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// ---- The console: prompts before waits, and nothing read past the last value needed ----

// Standard input is a pipe fed one line at a time: each prompt must be on standard output before
// the line it asks for is written, or the test waits for it forever (and its timeout fails it).
TEST(Kvoren, Each_Prompt_Arrives_Before_The_Program_Waits_For_Its_Line) {
  Child child({kProgram});
  EXPECT_EQ(child.Read_Until(kPrompt_Order), kPrompt_Order);
  child.Write("2\n");
  EXPECT_EQ(child.Read_Until(kPrompt_Matrix), kPrompt_Order + kPrompt_Matrix);
  child.Write("1.0 2.0\n");
  child.Write("3.0 4.0\n");
  EXPECT_EQ(child.Read_Until(kPrompt_Vector), kPrompts);
  child.Write("5.0 6.0\n");
  // The results come while standard input is still open: the last item's line end is enough.
  EXPECT_EQ(child.Read_Until(" 3.90000E+01\r\n"), kPrompts + " 1.70000E+01\r\n 3.90000E+01\r\n");
  const Child_Result r = child.Finish();
  EXPECT_EQ(r.out, kPrompts + " 1.70000E+01\r\n 3.90000E+01\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The same malformed element stops the reading whichever line it comes on.
TEST(Kvoren, Malformed_Element_Answers_At_Once_On_A_Pipe) {
  Child child({kProgram});
  child.Read_Until(kPrompt_Order);
  child.Write("2\n");
  child.Read_Until(kPrompt_Matrix);
  child.Write("1.0 2.0\n3.0 x\n");
  EXPECT_EQ(child.Read_Until("VADNY TYP\r\n"), kPrompt_Order + kPrompt_Matrix + "VADNY TYP\r\n");
  const Child_Result r = child.Finish();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

struct Unread_Case {
  const char* name;
  const char* input;
  const char* want_rest;  // what a later reader of the same standard input gets
};

constexpr Unread_Case kUnread_Cases[] = {
    // The line end after the last value is the look-ahead that ended it, and is consumed.
    {"after the vector", "2\n1.0 2.0\n3.0 4.0\n5.0 6.0\nrest of\nthe input\n",
     "rest of\nthe input\n"},
    {"same line as the vector", "2 1 2 3 4 5 6 7 8\n", "7 8\n"},
    {"after order 0", "0\n1.0 2.0\n", "1.0 2.0\n"},
    // A malformed element: its offending first character was read as the look-ahead, nothing
    // after it.
    {"at a malformed element", "2\n1.0 abc\n3.0 4.0\n", "bc\n3.0 4.0\n"},
    // The same on the report path, for a malformed order.
    {"at a malformed order", "x2\n1.0\n", "2\n1.0\n"},
    {"after a worker overflow", "1\n1E20\n1E20\nmore\n", "more\n"},
};

TEST(Kvoren, Input_After_The_Last_Value_Needed_Is_Left_Unread) {
  const std::string command = std::string(kProgram) + " >/dev/null 2>&1; cat";
  for (const Unread_Case& c : kUnread_Cases) {
    for (Input_Kind kind : kBoth_Kinds) {
      SCOPED_TRACE(std::string(c.name) + " " + Kind_Name(kind));
      const Child_Result r = test_support::Run({"/bin/sh", "-c", command}, c.input, kind);
      EXPECT_EQ(r.out, c.want_rest);
      EXPECT_EQ(r.status, 0);
    }
  }
}

// ---- SIGQUIT: the task report, then the end by the signal ----

// The state letter of each thread of `pid` whose name starts with `prefix`, by name ("" when
// /proc cannot be read).
std::vector<std::pair<std::string, char>> Threads_Named(pid_t pid, const std::string& prefix) {
  std::vector<std::pair<std::string, char>> threads;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return threads;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm, stat;
    std::getline(std::ifstream(dir + "/" + e->d_name + "/comm"), comm);
    std::getline(std::ifstream(dir + "/" + e->d_name + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (comm.rfind(prefix, 0) != 0 || close == std::string::npos || close + 2 >= stat.size())
      continue;
    threads.emplace_back(comm, stat[close + 2]);
  }
  ::closedir(d);
  std::sort(threads.begin(), threads.end());
  return threads;
}

TEST(Kvoren_Sigquit, TheReportNamesTheWorkersAtTheirAcceptsAndTheProgramEndsBySigquit) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);  // the child inherits it: no core file
  Child child({kProgram});
  ASSERT_EQ(child.Read_Until(kPrompt_Order), kPrompt_Order);
  child.Write("3\n");
  ASSERT_EQ(child.Read_Until(kPrompt_Matrix), kPrompt_Order + kPrompt_Matrix);
  // The workers are activated; wait until each sleeps at its first accept. Their threads
  // carry their names: SOUCIN(0) .. SOUCIN(2).
  const pid_t pid = child.Pid();
  if (Threads_Named(pid, "").empty()) GTEST_SKIP() << "no /proc here to see the threads";
  std::vector<std::pair<std::string, char>> workers;
  for (;;) {
    workers = Threads_Named(pid, "SOUCIN(");
    if (workers.size() == 3 &&
        std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w.second == 'S'; }))
      break;
    std::this_thread::yield();
  }
  EXPECT_EQ(workers[0].first, "SOUCIN(0)");
  EXPECT_EQ(workers[2].first, "SOUCIN(2)");
  ASSERT_EQ(::kill(pid, SIGQUIT), 0);
  const Child_Result r = child.Finish();
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGQUIT);
  EXPECT_EQ(r.out, kPrompt_Order + kPrompt_Matrix);
  EXPECT_TRUE(r.err.starts_with("tasks of the process:\n")) << r.err;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(r.err.find("\n  KVOREN.PARCIALNI_SOUCIN(" + std::to_string(i) +
                         "): at an accept of entry 2 (0 queued)\n"),  // VYSLANA_HODNOTA
              std::string::npos)
        << r.err;
  }
  // The environment task reads the matrix: a wait outside the layer.
  EXPECT_NE(r.err.find("\n  environment task: running\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvoren
