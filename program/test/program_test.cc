// The end of a program, seen from outside: the probe program runs as a child process with its
// standard streams captured, and the test checks its bytes, its report and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testing/typed_terminal.h"

extern char** environ;

namespace {

const char* const kProbe = PROGRAM_PROBE;
constexpr int kChild_Deadline_Ms = 30000;  // a failure detector only: a run takes milliseconds

struct Child_Result {
  std::string out, err, addresses;
  bool ended = false;  // false: still running at the deadline (it waited for something)
  int status = 0;
};

struct Child_Setup {
  std::vector<std::string> argv;
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: captured into `out`
  int closed_fd = -1;  // a standard stream the child starts without
};

std::string Read_All(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

Child_Result Run_Child(const Child_Setup& setup) {
  const int addresses = ::memfd_create("addresses", 0);
  const int out = ::memfd_create("out", 0);
  const int err = ::memfd_create("err", 0);
  const int null = ::open("/dev/null", O_RDONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, setup.stdin_fd >= 0 ? setup.stdin_fd : null, 0);
  posix_spawn_file_actions_adddup2(&actions, setup.stdout_fd >= 0 ? setup.stdout_fd : out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_adddup2(&actions, addresses, 3);
  if (setup.closed_fd >= 0) posix_spawn_file_actions_addclose(&actions, setup.closed_fd);
  std::vector<char*> argv;
  for (const std::string& arg : setup.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Child_Result result;
  EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
  if (spawned == 0) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd entry{pidfd, POLLIN, 0};
    result.ended = pidfd >= 0 && ::poll(&entry, 1, kChild_Deadline_Ms) == 1;
    if (!result.ended) ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.status, 0);
    if (pidfd >= 0) ::close(pidfd);
  }
  result.out = Read_All(out);
  result.err = Read_All(err);
  result.addresses = Read_All(addresses);
  for (int fd : {addresses, out, err, null}) ::close(fd);
  return result;
}

Child_Result Run_Probe(const char* mode) {
  return Run_Child({{kProbe, mode}});
}

// The lines of a report, each of which must end with CR LF (no bare LF anywhere).
std::vector<std::string> Report_Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    EXPECT_TRUE(lf > start && text[lf - 1] == '\r') << "line " << lines.size() << " ends in LF";
    lines.push_back(text.substr(start, lf > start ? lf - start - 1 : 0));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

void Expect_Exit_Status_0(const Child_Result& r) {
  ASSERT_TRUE(r.ended) << "the program did not end (it waited for a task?)";
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

std::string Probe_Path() {
  char path[PATH_MAX];
  return ::realpath(kProbe, path) ? path : kProbe;
}

const std::string kFirst =
    "Program terminated by an exception propagated out of the main subprogram.";

// Checks the fixed lines of a report: `head` are the lines after the first one up to the
// executable's name; returns the frame lines.
std::vector<std::string> Expect_Report(const std::string& err, const std::vector<std::string>& head,
                                       std::size_t header_width = 0) {
  const std::vector<std::string> lines = Report_Lines(err);
  const std::size_t fixed = 1 + head.size() + 4;
  if (lines.size() < fixed + 3) {
    ADD_FAILURE() << "report too short:\n" << err;
    return {};
  }
  EXPECT_EQ(lines[0], kFirst);
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[1 + i], head[i]);
  const std::size_t at = 1 + head.size();
  EXPECT_EQ(lines[at], "Executable name:   " + Probe_Path());
  EXPECT_EQ(lines[at + 1], "");
  const auto padded = [&](std::string s) {
    return s.resize(std::max(s.size(), header_width), ' '), s;
  };
  EXPECT_EQ(lines[at + 2], padded("  EIP         EBP"));
  EXPECT_EQ(lines[at + 3], padded("--------    --------"));
  EXPECT_EQ(lines[lines.size() - 3], "");
  EXPECT_EQ(lines[lines.size() - 2], "End of propagation.");
  EXPECT_EQ(lines[lines.size() - 1], "Program aborted.");
  return {lines.begin() + static_cast<std::ptrdiff_t>(fixed), lines.end() - 3};
}

struct Frame {
  std::uintptr_t code, frame;
};

std::vector<Frame> Parse_Frames(const std::vector<std::string>& lines) {
  std::vector<Frame> frames;
  for (const std::string& line : lines) {
    const std::size_t gap = line.find("    ");
    EXPECT_NE(gap, std::string::npos) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef "), std::string::npos) << line;
    if (gap == std::string::npos) continue;
    frames.push_back({std::stoull(line.substr(0, gap), nullptr, 16),
                      std::stoull(line.substr(gap + 4), nullptr, 16)});
  }
  return frames;
}

TEST(Program_End, NormalCompletionWritesExactlyWhatThePutsWrote) {
  const Child_Result r = Run_Probe("AB");
  Expect_Exit_Status_0(r);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err, "");
}

// The error leaves a scope whose task waits at an accept nobody calls, through a handler for
// another kind. A program that unwound would run the witness's destructor (writing "unwound")
// and complete the master, waiting for ever.
TEST(Program_End, ErrorLeavingTheMainProcedureIsReportedWithoutUnwinding) {
  const Child_Result r = Run_Probe("task_scope");
  Expect_Exit_Status_0(r);
  EXPECT_EQ(r.out, "before\r\n");
  const std::vector<Frame> frames =
      Parse_Frames(Expect_Report(r.err, {"Exception raised : TEXTIO.IO_ERRORS.DATA_ERROR"}));

  std::uintptr_t raiser = 0, main_procedure = 0, into_caller = 0;  // as the probe tells them
  std::istringstream(r.addresses) >> std::hex >> raiser >> main_procedure >> into_caller;
  ASSERT_NE(into_caller, 0u) << r.addresses;
  // Raise_Data_Error, Deeper, Raise_In_Task_Scope, Run_Mode, MAIN: from the raise point out to
  // the main procedure. The second frame's code address is the raiser's own return address, so
  // the first is the raiser (whose code may be split into a separate cold part).
  ASSERT_GE(frames.size(), 5u) << r.err;
  EXPECT_EQ(frames[1].code, into_caller) << "the second frame is not the raiser's caller";
  EXPECT_GT(frames.back().code, main_procedure);
  EXPECT_LT(frames.back().code, main_procedure + 4096)
      << "the last frame is not the main procedure";
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].frame, frames[i - 1].frame) << "frame " << i << " is not further out";
  }
}

TEST(Program_End, PaddedFrameHeader) {
  const Child_Result r = Run_Probe("padded");
  Expect_Exit_Status_0(r);
  Expect_Report(r.err, {"Exception raised : TEXTIO.IO_ERRORS.DATA_ERROR"}, 55);
}

struct Named_Case {
  const char* mode;
  std::vector<std::string> want_head;
};

TEST(Program_End, WhatTheReportNames) {
  const Named_Case cases[] = {
      {"message",
       {"Exception raised : CONSTRAINT_ERROR", "Exception message : " + std::string(200, 'm')}},
      {"reason", {"Exception raised : CONSTRAINT_ERROR", "Exception message : divide by zero"}},
      {"runtime_error", {"Exception raised : PROGRAM_ERROR", "Exception message : boom"}},
      {"bad_alloc", {"Exception raised : STORAGE_ERROR"}},
      {"foreign", {"Exception raised : ?"}},
      {"terminate", {"Exception raised : ?"}},
#ifndef PROGRAM_SANITIZED  // a sanitizer's operator new never calls the new handler
      // No exception in flight after operator new found no memory: the runtime could not
      // allocate the exception being thrown.
      {"terminate_after_no_memory", {"Exception raised : STORAGE_ERROR"}},
#endif
      // Start-up fails before the environment task exists: reported, and the end completes no
      // default master.
      {"no_block_for_environment",
       {"Exception raised : STORAGE_ERROR",
        "Exception message : no memory for a task control block"}},
  };
  for (const Named_Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Child_Result r = Run_Probe(c.mode);
    Expect_Exit_Status_0(r);
    EXPECT_EQ(r.out, "");
    Expect_Report(r.err, c.want_head);
  }
}

// ---- Without /proc -------------------------------------------------------------------------

// In a mount namespace whose /proc is empty, the report still names the program file: by the path
// it was started by, absolute or made absolute with the working directory.
TEST(Program_End, WithoutProcTheReportStillNamesTheExecutable) {
#ifdef PROGRAM_SANITIZED
  GTEST_SKIP() << "a sanitizer runtime reads /proc/self/maps to start";
#endif
  const std::string probe = Probe_Path();
  const std::string directory = probe.substr(0, probe.rfind('/'));
  const std::string name = probe.substr(probe.rfind('/') + 1);
  const std::vector<std::string> started_as[] = {
      {WITHOUT_PROC, probe, "foreign"},
      {WITHOUT_PROC, "/bin/sh", "-c", "cd '" + directory + "' && exec ./" + name + " foreign"},
  };
  for (const std::vector<std::string>& argv : started_as) {
    SCOPED_TRACE(argv.back());
    const Child_Result r = Run_Child({argv});
    ASSERT_TRUE(r.ended);
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 77) GTEST_SKIP() << r.out;
    Expect_Exit_Status_0(r);
    Expect_Report(r.err, {"Exception raised : ?"});
  }
}

// ---- Refused writes to standard output end the program with the report ----------------------

TEST(Program_End, PipeWithoutReaderIsUseErrorNotSigpipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const Child_Result r = Run_Child({{kProbe, "write"}, -1, fds[1]});
  ::close(fds[1]);
  Expect_Exit_Status_0(r);
  Expect_Report(r.err, {"Exception raised : TEXTIO.IO_ERRORS.USE_ERROR"});
}

TEST(Program_End, FullDeviceIsDeviceError) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Child_Result r = Run_Child({{kProbe, "write"}, -1, full});
  ::close(full);
  Expect_Exit_Status_0(r);
  Expect_Report(r.err, {"Exception raised : TEXTIO.IO_ERRORS.DEVICE_ERROR"});
}

// A standard stream missing at start-up stays missing: its use fails (no later open() takes its
// number, not even the input layer's own descriptors), and a missing standard error loses only
// the report.
TEST(Program_End, MissingStandardStreams) {
  struct Missing_Case {
    int closed_fd;
    const char* mode;
    const char* want_out;
    const char* want_raised;  // null: no report can be seen
  };
  const Missing_Case cases[] = {
      {STDOUT_FILENO, "open_then_write", "", "Exception raised : TEXTIO.IO_ERRORS.USE_ERROR"},
      {STDIN_FILENO, "read_then_return", "", "Exception raised : TEXTIO.IO_ERRORS.DEVICE_ERROR"},
      {STDERR_FILENO, "task_scope", "before\r\n", nullptr},
  };
  for (const Missing_Case& c : cases) {
    SCOPED_TRACE(c.closed_fd);
    Child_Setup setup{{kProbe, c.mode}};
    setup.closed_fd = c.closed_fd;
    const Child_Result r = Run_Child(setup);
    Expect_Exit_Status_0(r);
    EXPECT_EQ(r.out, c.want_out);
    if (c.want_raised != nullptr) {
      Expect_Report(r.err, {c.want_raised});
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// ---- Standard input is given back on both ends ----------------------------------------------

// The probe reads one integer from a regular file and ends; `cat`, run after it on the same
// standard input, must see exactly what the probe did not read (the item and its look-ahead).
TEST(Program_End, StandardInputIsReleasedOnEveryEnd) {
  for (const char* mode : {"read_then_return", "read_then_raise"}) {
    SCOPED_TRACE(mode);
    char path[] = "/tmp/program_test_XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    const std::string input = "42 rest of the input\nsecond line\n";
    ASSERT_EQ(::write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::lseek(file, 0, SEEK_SET);
    const Child_Result r =
        Run_Child({{"/bin/sh", "-c", std::string("\"$0\" ") + mode + "; cat", kProbe}, file});
    ::close(file);
    Expect_Exit_Status_0(r);
    EXPECT_EQ(r.out, "rest of the input\nsecond line\n");
    if (std::string(mode) == "read_then_raise") {
      Expect_Report(r.err, {"Exception raised : CONSTRAINT_ERROR"});
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// ---- At a terminal, an error end ends the typed line --------------------------------------

// Standard input is a terminal (a pseudo-terminal in canonical mode) on which the lines are
// typed before the probe reads. When an error ends the program, the rest of the line that the
// reading stopped in is dropped (left there, the shell would run it as a command), and the lines
// typed after it are kept; a normal end leaves even the rest of that line, as it does for files
// and pipes.
TEST(Program_End, AtATerminalAnErrorEndDropsTheRestOfTheTypedLine) {
  struct Case {
    const char* typed;
    const char* mode;
    const char* want_raised;  // null: a normal end
    const char* want_left;
  };
  const Case cases[] = {
      // DATA_ERROR at the first letter: "bc" must not reach the shell.
      {"abc\nclear\n", "read_then_raise", "Exception raised : TEXTIO.IO_ERRORS.DATA_ERROR",
       "clear\n"},
      // The item ends the line: only its line end was left, and it goes too.
      {"x\nnext\n", "read_then_raise", "Exception raised : TEXTIO.IO_ERRORS.DATA_ERROR", "next\n"},
      // The error comes after the item; the look-ahead was the blank, the rest of its line goes.
      {"12 34\nnext\n", "read_then_raise", "Exception raised : CONSTRAINT_ERROR", "next\n"},
      // The line end was the look-ahead: the line is over, nothing of the next one is taken.
      {"12\nnext\n", "read_then_raise", "Exception raised : CONSTRAINT_ERROR", "next\n"},
      // A normal end reads nothing more.
      {"12 34\nnext\n", "read_then_return", nullptr, "34\nnext\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " after typing " + c.typed);
    test_support::Typed_Terminal typed(c.typed);
    if (!typed.Available()) GTEST_SKIP() << typed.Reason();
    const int tty = typed.Tty();
    const Child_Result r = Run_Child({{kProbe, c.mode}, tty});
    Expect_Exit_Status_0(r);
    if (c.want_raised != nullptr) {
      Expect_Report(r.err, {c.want_raised});
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(test_support::Typed_And_Unread(tty), c.want_left);
  }
}

// ---- A termination request still gives standard input back ---------------------------------

// A regular file holding `text`, unlinked, at offset 0.
int Input_File_Holding(const std::string& text) {
  char path[] = "/tmp/program_test_XXXXXX";
  const int file = ::mkstemp(path);
  EXPECT_GE(file, 0);
  ::unlink(path);
  EXPECT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(file, 0, SEEK_SET);
  return file;
}

void Expect_Ended_By_Sigterm(const Child_Result& r) {
  ASSERT_TRUE(r.ended) << "the program did not end";
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "exited with status " << WEXITSTATUS(r.status);
  EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
}

// The probe gets SIGTERM while one Get skips a run of blanks that fills many read windows: from
// inside the read that starts at or beyond 300,000 bytes. Every byte before that read has been
// looked at and skipped, so the file must be left there (as it would be had the probe read one
// byte at a time), not where the Get began.
TEST(Program_End, SigtermWhileSkippingBlanksLeavesTheFileAtTheFirstByteNotConsumed) {
  constexpr std::size_t kBlanks = 1 << 20;
  const int file = Input_File_Holding(std::string(kBlanks, ' ') + "42 tail\n");
  Child_Setup setup{{kProbe, "term_in_blanks", "300000"}, file};
  const Child_Result r = Run_Child(setup);
  Expect_Ended_By_Sigterm(r);
  const std::size_t last_line = r.addresses.rfind('\n', r.addresses.size() - 2);
  const long long raised_at = std::atoll(r.addresses.c_str() + last_line + 1);
  ASSERT_GE(raised_at, 300000) << r.addresses;
  ASSERT_LT(raised_at, static_cast<long long>(kBlanks)) << r.addresses;
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), raised_at);
  EXPECT_EQ(r.out, "");
  ::close(file);
}

// The probe reads "12" and its look-ahead from a pipe and waits in a second Get when SIGTERM
// comes: the three bytes leave the pipe, what the test writes afterwards stays for the next reader.
TEST(Program_End, SigtermWhileWaitingGivesThePipeBack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds an asynchronous signal back while the thread waits in a "
                  "call it does not intercept (tee), so the probe would not end until more input";
#endif
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(kProbe), const_cast<char*>("read_twice"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kProbe, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(::write(in[1], "12 ", 3), 3);
  std::string seen;
  char buffer[64];
  while (seen.size() < 4) {  // "12" CR LF: the first Get has ended and published what it took
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(seen, "12\r\n");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  Child_Result r;
  r.ended = true;
  r.status = status;
  Expect_Ended_By_Sigterm(r);
  ASSERT_EQ(::write(in[1], "tail\n", 5), 5);
  ::close(in[1]);
  std::string rest;
  ssize_t n;
  while ((n = ::read(in[0], buffer, sizeof buffer)) > 0) rest.append(buffer, n);
  EXPECT_EQ(rest, "tail\n");
  ::close(in[0]);
  ::close(out[0]);
}

}  // namespace
