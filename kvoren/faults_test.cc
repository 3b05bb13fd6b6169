// The program kvoren under faults of its surroundings, end to end: standard output refused (at the
// first write, or by a reader that goes away in the middle of the run), standard input that cannot
// be read, no thread for a worker, and signals that interrupt its waits. Each ends as a normal
// program end or with the report and exit status 0: never by a signal, a hang or a lost byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"
#include "testing/fault_child.h"
#include "testing/memory_edge.h"
#include "testing/typed_terminal.h"

namespace kvoren {
namespace {

using rendezvous::errors::Error_Kind;
using test_support::Child_Result;
using test_support::Expect_Report;
using test_support::Input_Kind;
using test_support::Read_File;

constexpr const char* kProgram = KVOREN_PROGRAM;

const std::string kPrompt_Order = "zadej rad integer\r\n";
const std::string kPrompt_Matrix = "zadej realove prvky matice\r\n";
const std::string kPrompt_Vector = "zadej realove prvky vektoru\r\n";
constexpr int kOwn_User = 54321;  // a user id nobody else runs as
const std::string kInput = "2\n1.0 2.0\n3.0 4.0\n5.0 6.0\n";

// ---- Standard output refused ----

TEST(Kvoren_Faults, Refused_Standard_Output_Ends_With_The_Report) {
  test_support::Expect_Report_For_Each_Refused_Output({kProgram}, kInput);
}

// The reader takes the three prompts and goes away while the program waits for the vector; the
// result lines are then refused: USE_ERROR with the workers still waiting to hand over their
// sums, and the program ends at once with the report.
TEST(Kvoren_Faults, Reader_That_Goes_Away_During_The_Run) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int err = test_support::Temporary_File("");
  const pid_t pid = test_support::Spawn_Child({kProgram}, in[0], out[1], err);
  ::close(in[0]);
  ::close(out[1]);
  const std::string prompts = kPrompt_Order + kPrompt_Matrix + kPrompt_Vector;
  ASSERT_EQ(::write(in[1], "2\n1.0 2.0\n3.0 4.0\n", 18), 18);
  std::string seen;
  char buffer[256];
  while (seen.size() < prompts.size()) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(seen, prompts);
  ::close(out[0]);  // the reader goes
  ASSERT_EQ(::write(in[1], "5.0 6.0\n", 8), 8);
  ::close(in[1]);
  Child_Result r;
  test_support::Wait_Child(pid, r);
  r.err = test_support::Read_Whole(err);
  ::close(err);
  Expect_Report(r, Error_Kind::Use_Error);
}

// ---- Standard input that cannot be read ----

TEST(Kvoren_Faults, Unreadable_Standard_Input_Is_Device_Error) {
  struct Case {
    const char* name;
    const char* redirection;
  };
  const Case cases[] = {
      {"closed", "0<&-"},
      {"open for writing only", "0>/dev/null"},
      {"a directory", "0</"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = std::string("exec ") + kProgram + " " + c.redirection;
    const Child_Result r = test_support::Run({"/bin/sh", "-c", command}, "", Input_Kind::Pipe);
    EXPECT_EQ(r.out, kPrompt_Order);
    Expect_Report(r, Error_Kind::Device_Error);
  }
}

// ---- At the edge of memory ----

// From the lowest address-space and data limits at which the loader runs the program at all up
// to the first usual run, a page at a time: each run is the usual one or a STORAGE_ERROR report
// with exit status 0, whatever start-up step the memory runs out in (never an abort, never "?").
TEST(Kvoren_Faults, Start_Up_At_The_Edge_Of_Memory_Ends_With_The_Report) {
#ifdef KVOREN_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime needs a large address space of its own";
#endif
  const std::string usual =
      kPrompt_Order + kPrompt_Matrix + kPrompt_Vector + " 1.70000E+01\r\n 3.90000E+01\r\n";
  for (auto limit : {test_support::Memory_Limit::Address_Space, test_support::Memory_Limit::Data}) {
    SCOPED_TRACE(test_support::Limit_Name(limit));
    test_support::Sweep_Memory_Edge({kProgram}, kInput, usual, limit);
  }
}

// ---- At a terminal ----

// Typed at the order prompt of a terminal: "abc" and then "clear". The order is a DATA_ERROR at
// its first letter and the program ends with the report; the rest of that line ("bc") is dropped,
// so the shell reading the terminal next does not run it, and the next line is kept for it.
TEST(Kvoren_Faults, At_A_Terminal_The_Report_End_Drops_The_Rest_Of_The_Typed_Line) {
  test_support::Typed_Terminal typed("abc\nclear\n");
  if (!typed.Available()) GTEST_SKIP() << typed.Reason();
  const int tty = typed.Tty();
  const int out = test_support::Temporary_File(""), err = test_support::Temporary_File("");
  Child_Result r;
  test_support::Wait_Child(test_support::Spawn_Child({kProgram}, tty, out, err), r);
  r.out = test_support::Read_Whole(out);
  r.err = test_support::Read_Whole(err);
  EXPECT_EQ(r.out, kPrompt_Order);
  Expect_Report(r, Error_Kind::Data_Error);
  EXPECT_EQ(test_support::Typed_And_Unread(tty), "clear\n");
  for (int fd : {out, err}) ::close(fd);
}

// ---- No thread for a worker ----

// The thread stacks of 3000 workers do not fit in the address space left; the matrix does. The
// creation that fails is STORAGE_ERROR before the matrix prompt; the workers created before it
// never run (the program ends with the report, and nothing is written after the first prompt).
TEST(Kvoren_Faults, No_Address_Space_For_A_Workers_Thread_Is_Storage_Error) {
#ifdef KVOREN_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime needs a large address space of its own";
#endif
  const std::string command = std::string("ulimit -v 300000 && exec ") + kProgram;
  const Child_Result r = test_support::Run({"/bin/sh", "-c", command}, "3000\n", Input_Kind::Pipe);
  EXPECT_EQ(r.out, kPrompt_Order);
  Expect_Report(r, Error_Kind::Storage_Error);
  // Threads made ahead for the list (spares, on another CPU) take address space at the same time
  // as the creator, so the creation that meets the limit fails at its thread or, as often as the
  // spare's maker got there first, at its control block: either is the creation's own error.
  const bool at_thread = r.err.find("no thread for a new task") != std::string::npos;
  const bool at_block = r.err.find("no memory for a task control block") != std::string::npos;
  EXPECT_TRUE(at_thread || at_block) << r.err;
}

// A limit of 10 threads for the program's user: the 10th worker cannot have one. Needs a user of
// its own (a user id nobody else runs as), so only where the test may switch to one.
TEST(Kvoren_Faults, Thread_Limit_Of_The_User_Is_Storage_Error) {
  if (!test_support::Can_Run_Under_Own_User(kProgram)) {
    GTEST_SKIP() << "needs root, setpriv, prlimit and a program file other users can reach";
  }
  const Child_Result r = test_support::Run(test_support::Under_Own_User(kOwn_User, 10, kProgram),
                                           "20\n1 2 3\n", Input_Kind::Pipe);
  EXPECT_EQ(r.out, kPrompt_Order);
  Expect_Report(r, Error_Kind::Storage_Error);
}

// ---- A small data limit ----

// Under a data limit of 1.2 MB the program starts. Its read window is taken at the first Get: a
// pipe's (1 MiB) cannot be had, which is STORAGE_ERROR after the first prompt, reported, never a
// death by a signal; a regular file's (64 KiB) can, and the whole run goes through.
TEST(Kvoren_Faults, Read_Window_Beyond_The_Data_Limit_Is_Storage_Error) {
#ifdef KVOREN_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime maps far more data than the limit";
#endif
  const std::string command = std::string("ulimit -d 1200 && exec ") + kProgram;
  const Child_Result piped =
      test_support::Run({"/bin/sh", "-c", command}, kInput, Input_Kind::Pipe);
  EXPECT_EQ(piped.out, kPrompt_Order);
  Expect_Report(piped, Error_Kind::Storage_Error);
  EXPECT_EQ(piped.err.find("Exception message"), std::string::npos) << piped.err;

  const Child_Result from_file =
      test_support::Run({"/bin/sh", "-c", command}, kInput, Input_Kind::Regular_File);
  EXPECT_TRUE(from_file.exited) << "ended by signal " << from_file.status;
  EXPECT_EQ(from_file.err, "");
  EXPECT_EQ(from_file.out,
            kPrompt_Order + kPrompt_Matrix + kPrompt_Vector + " 1.70000E+01\r\n 3.90000E+01\r\n");
}

// ---- Signals while the program waits ----

char Thread_State(pid_t pid, pid_t tid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string s;
  std::getline(stat, s);
  const std::size_t paren = s.rfind(')');
  return paren == std::string::npos || paren + 2 >= s.size() ? '?' : s[paren + 2];
}

// The thread ids of process `pid`.
std::vector<pid_t> Threads_Of(pid_t pid) {
  std::vector<pid_t> tids;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return tids;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  ::closedir(dir);
  return tids;
}

// Reads notes from the child until its handler has run once; counts the interrupted calls.
bool Await_Handler(int notes, int& interrupted) {
  for (;;) {
    pollfd p{notes, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;  // a failure detector: the handler never ran
    char c;
    if (::read(notes, &c, 1) != 1) return false;
    if (c == 'E') ++interrupted;
    if (c == 'S') return true;
  }
}

// The program gets a handler for SIGALRM from the test (a preloaded library; the program itself
// installs none for a signal that already has one). The input comes a few bytes at a time; before
// each piece, while the main thread sleeps waiting for it, SIGALRM is sent to that thread, and
// once to every other thread (the workers waiting at their accepts, whose waits must go on). Every
// byte must be read exactly once: the output is exactly that of the whole input at once.
TEST(Kvoren_Faults, Signals_While_Waiting_For_Input_Lose_No_Byte) {
#ifdef KVOREN_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime must come first among the loaded libraries, and one "
                  "holds signals back from threads waiting in calls it does not intercept";
#endif
  if (::access("/proc/self/task", R_OK) != 0) {
    GTEST_SKIP() << "needs /proc to see the program's threads and when they wait";
  }
  const std::string input = Read_File(std::string(KVOREN_EXAMPLES) + "/order8.in");
  const std::string want = Read_File(std::string(KVOREN_EXAMPLES) + "/order8.out");
  int in[2], out[2], notes[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(notes, O_CLOEXEC), 0);
  const int err = test_support::Temporary_File("");
  const pid_t pid =
      test_support::Spawn_Child({kProgram}, in[0], out[1], err, notes[1],
                                {std::string("LD_PRELOAD=") + SIGNAL_PRELOAD, "SIGNAL_NOTE_FD=3"});
  ASSERT_GT(pid, 0);
  ::close(in[0]);
  ::close(out[1]);
  ::close(notes[1]);
  int interrupted = 0, pieces = 0, worker_signals = 0;
  for (std::size_t at = 0; at < input.size(); at += 7, ++pieces) {
    // A failure detector only: the program reads all it has and then sleeps, waiting for more.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sleeping = false;
    while (!(sleeping = Thread_State(pid, pid) == 'S') &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(sleeping) << "the program does not wait for its input";
    ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, SIGALRM), 0);
    ASSERT_TRUE(Await_Handler(notes[0], interrupted));
    // And to each other thread (the workers, once they exist, waiting at their accepts).
    for (pid_t tid : Threads_Of(pid)) {
      if (tid == pid || ::syscall(SYS_tgkill, pid, tid, SIGALRM) != 0) continue;
      ASSERT_TRUE(Await_Handler(notes[0], interrupted));
      ++worker_signals;
    }
    const std::string piece = input.substr(at, 7);
    ASSERT_EQ(::write(in[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  }
  ::close(in[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  Child_Result r;
  test_support::Wait_Child(pid, r);
  r.err = test_support::Read_Whole(err);
  ::close(err);
  char c;
  while (::read(notes[0], &c, 1) == 1) interrupted += c == 'E';  // notes after the last handler
  ::close(notes[0]);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(got, want);
  // Most pieces find the main thread in its read; a few may find it waiting for its workers.
  EXPECT_GT(interrupted, pieces / 2) << "reads interrupted: " << interrupted << " of " << pieces;
  RecordProperty("interrupted_reads", std::to_string(interrupted));
  RecordProperty("pieces", std::to_string(pieces));
  EXPECT_GT(worker_signals, 0) << "no worker was reached";
  RecordProperty("worker_signals", std::to_string(worker_signals));
}

}  // namespace
}  // namespace kvoren
