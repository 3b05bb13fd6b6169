// Every kind of standard input, seen by a second reader: the probe program reads with Get and
// then `cat` on the same standard input prints what the reading left. A regular file, a pipe, a
// pipe fed line by line and a pseudo-terminal; then the release, the refused reads, descriptors
// left non-blocking, the window's storage and what a Get leaves untouched in the process, on
// Input_File and Get directly.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"
#include "textio/internal/input_file_paths.h"

namespace rendezvous::textio {
namespace {

const std::string kProbe = TEXTIO_GET_PROBE;

std::string Real_Line(double v) {
  char line[32];
  std::snprintf(line, sizeof line, "r %016llx\n",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return line;
}

std::string Temp_File(const std::string& content) {
  char name[] = "/tmp/textio_input_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return name;
}

// A child `sh -c "<probe> <args>; cat"` with the given standard input; its standard output is
// read through a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

Child Start(const std::string& probe_args, int stdin_fd) {
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string command = kProbe + " " + probe_args + "; cat";
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(stdin_fd, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  c.out = out[0];
  return c;
}

// Reads until `want` bytes have come or the output ends; gives up after 20 s of silence so that a
// reader that waits for input it does not need fails instead of hanging.
std::string Read_Output(int fd, std::size_t want = SIZE_MAX) {
  std::string got;
  char buffer[65536];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) {
      ADD_FAILURE() << "no output for 20 s; so far: " << got;
      break;
    }
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

int Finish(Child& c) {
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  return status;
}

std::string Run_Probe(const std::string& probe_args, int stdin_fd) {
  Child c = Start(probe_args, stdin_fd);
  const std::string out = Read_Output(c.out);
  EXPECT_EQ(Finish(c), 0);
  return out;
}

// Matrix-like text: `lines` lines of "1.5 2.5\n", each 8 bytes.
std::string Lines(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "1.5 2.5\n";
  return s;
}

// What the probe prints for `reals` reals of Lines(), then what cat prints: the rest after the
// look-ahead (the '\n' after an even count, the ' ' after an odd one).
std::string Expected(const std::string& text, int reals) {
  std::string out;
  for (int k = 0; k < reals; ++k) out += Real_Line(k % 2 == 0 ? 1.5 : 2.5);
  const std::size_t used = static_cast<std::size_t>(reals / 2) * 8 + (reals % 2 ? 4 : 0);
  return out + text.substr(used);
}

TEST(Standard_Input, Regular_File_Is_Put_Back) {
  const std::string text = "12 3.5\n7 the rest\r\n";
  const std::string path = Temp_File(text);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(Run_Probe("i r", fd), "i 12\n" + Real_Line(3.5) + "7 the rest\r\n");
  close(fd);
  // Across several read-ahead blocks, stopping in the middle of a line.
  const std::string big = Lines(40000);  // 320,000 bytes
  const std::string big_path = Temp_File(big);
  const int big_fd = open(big_path.c_str(), O_RDONLY);
  EXPECT_EQ(Run_Probe("r30001", big_fd), Expected(big, 30001));
  close(big_fd);
  unlink(path.c_str());
  unlink(big_path.c_str());
}

TEST(Standard_Input, Regular_File_From_An_Offset) {
  const std::string path = Temp_File("skip 42 xy");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  EXPECT_EQ(Run_Probe("i i", fd), "i 42\nTEXTIO.IO_ERRORS.DATA_ERROR\ny")
      << "x, the look-ahead of the failed Get, has been read";
  close(fd);
  unlink(path.c_str());
}

// 1.6 MB of text: the last count takes 1.2 MB, past a drain at half a window and past the end of
// the first window of a pipe enlarged to 1 MiB.
TEST(Standard_Input, Pipe_Gives_Up_Exactly_What_Was_Used) {
  for (const int reals : {1, 2, 9001, 30001, 300001}) {
    SCOPED_TRACE(reals);
    const std::string text = Lines(200000);
    const std::string path = Temp_File(text);
    const int fd = open(path.c_str(), O_RDONLY);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    // cat feeds the pipe: the probe sees a pipe whose writer is another process.
    const pid_t feeder = fork();
    if (feeder == 0) {
      dup2(fd, 0);
      dup2(in[1], 1);
      close(in[0]);
      close(in[1]);
      execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[1]);
    EXPECT_EQ(Run_Probe("r" + std::to_string(reals), in[0]), Expected(text, reals));
    close(in[0]);
    waitpid(feeder, nullptr, 0);
    close(fd);
    unlink(path.c_str());
  }
}

// A named pipe is read the same way as an anonymous one.
TEST(Standard_Input, Fifo_Gives_Up_Exactly_What_Was_Used) {
  char dir[] = "/tmp/textio_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = Lines(20000);
  const pid_t feeder = fork();
  if (feeder == 0) {
    const int w = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; w >= 0 && at < text.size();) {
      const ssize_t n = write(w, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  const int r = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the feeder to open
  ASSERT_GE(r, 0);
  EXPECT_EQ(Run_Probe("r12345", r), Expected(text, 12345));
  close(r);
  waitpid(feeder, nullptr, 0);
  unlink(fifo.c_str());
  rmdir(dir);
}

// A pipe fed one line at a time: each Get answers from the line it has, without waiting for the
// next (a wait would show as missing output and fail after 20 s).
TEST(Standard_Input, Pipe_Fed_Slowly_Answers_Line_By_Line) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  Child c = Start("i r i", in[0]);
  close(in[0]);
  ASSERT_EQ(write(in[1], "12\n", 3), 3);
  EXPECT_EQ(Read_Output(c.out, 5), "i 12\n");
  ASSERT_EQ(write(in[1], "  -2.5\r\n", 8), 8);
  EXPECT_EQ(Read_Output(c.out, 19), Real_Line(-2.5));
  ASSERT_EQ(write(in[1], "7 tail\n", 7), 7);
  close(in[1]);
  EXPECT_EQ(Read_Output(c.out), "i 7\ntail\n");
  EXPECT_EQ(Finish(c), 0);
}

TEST(Standard_Input, Pseudo_Terminal_Reads_Line_By_Line) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing echoed back to read past
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  Child c = Start("i i", slave);
  close(slave);
  ASSERT_EQ(write(master, "12\n", 3), 3);
  EXPECT_EQ(Read_Output(c.out, 5), "i 12\n");
  ASSERT_EQ(write(master, "34 tail\n", 8), 8);
  EXPECT_EQ(Read_Output(c.out, 5), "i 34\n");
  EXPECT_EQ(Read_Output(c.out, 5), "tail\n");  // cat, from the same terminal line
  const char eof = static_cast<char>(t.c_cc[VEOF]);
  ASSERT_EQ(write(master, &eof, 1), 1);
  EXPECT_EQ(Read_Output(c.out), "");
  EXPECT_EQ(Finish(c), 0);
  close(master);
}

// Standard input closed: the first read is refused, DEVICE_ERROR, and so is the next.
TEST(Standard_Input, Closed_Is_Device_Error) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string command = kProbe + " i r 0<&-";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Child c{pid, out[0]};
  EXPECT_EQ(Read_Output(c.out), "TEXTIO.IO_ERRORS.DEVICE_ERROR\nTEXTIO.IO_ERRORS.DEVICE_ERROR\n");
  EXPECT_EQ(Finish(c), 0);
}

// Release on a file puts its offset after the look-ahead; again is harmless; Get goes on.
TEST(Input_File_Release, File_Offset_Follows_The_Reading) {
  const std::string path = Temp_File("10 20\n30 rest");
  const int fd = open(path.c_str(), O_RDONLY);
  Input_File in = Input_File::Open_Descriptor(fd);
  std::int32_t v;
  in.Get(v);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the offset waits for the release";
  in.Release();
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  in.Release();
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  in.Get(v);
  EXPECT_EQ(v, 20);
  in.Get(v);
  EXPECT_EQ(v, 30);
  in.Release();
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 9);
  char rest[8] = {};
  EXPECT_EQ(read(fd, rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "rest");
  close(fd);
  unlink(path.c_str());
}

TEST(Input_File_Release, Pipe_Is_Drained_To_The_Look_Ahead) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(write(p[1], "1.5 2.5\n3.5 rest", 16), 16);
  close(p[1]);
  Input_File in = Input_File::Open_Descriptor(p[0]);
  double v;
  in.Get(v);
  in.Get(v);
  EXPECT_EQ(v, 2.5);
  in.Release();
  in.Release();
  in.Get(v);  // reading goes on after a release
  EXPECT_EQ(v, 3.5);
  in.Release();
  char rest[8] = {};
  EXPECT_EQ(read(p[0], rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "rest");
  close(p[0]);
}

// What one Get of a real did, in terms that two readers of the same text must agree on.
struct Real_Outcome {
  char kind;  // 'v' a value, 'd' DATA_ERROR, 'e' END_ERROR
  std::uint64_t bits;
  std::uint64_t bytes_read;
  int look_ahead;
  bool operator==(const Real_Outcome&) const = default;
};

Real_Outcome Get_Real_Outcome(Input_File& in) {
  double v = 0;
  char kind = 'v';
  try {
    in.Get(v);
  } catch (const errors::Data_Error&) {
    kind = 'd';
  } catch (const errors::End_Error&) {
    kind = 'e';
  }
  return {kind, kind == 'v' ? std::bit_cast<std::uint64_t>(v) : 0, in.Bytes_Read(),
          in.Look_Ahead()};
}

// Items placed across the edge of a regular file's first read-ahead window, at every offset from
// well inside the last 64 bytes (where the short decimal road must test the end at every byte) to
// straddling the edge (the byte-by-byte path): Get after Get, the file must read exactly as the
// same text read byte by byte from memory.
TEST(Input_File_Windows, Items_Across_The_Window_Edge) {
  static constexpr std::string_view kItems[] = {
      "-1.234567E+02",    "1.5",        "-.5",     "12345678901234567890",
      "1.5E00004",        "1e23",       "16#F.8#", "1_000.5",
      "1.5E+0\r2",        "1.5\r\n",    "1.5E",    "-",
      "12345678.1234567", "1.12345678", "1.5E-15", "-0.0000000E+00",
  };
  constexpr std::size_t kEdge = 64 * 1024;  // Input_Source::kFile_Block
  const int fd = memfd_create("textio_window_edge", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::string_view item : kItems) {
    for (std::size_t before = 1; before <= 80; ++before) {
      // The first item fills the window, so that the second is read from it.
      const std::string text =
          "0" + std::string(kEdge - before - 1, ' ') + std::string(item) + " 7 -2.5E-3\n";
      SCOPED_TRACE(testing::Message()
                   << "item \"" << item << "\" starting " << before << " bytes before the edge");
      ASSERT_EQ(ftruncate(fd, 0), 0);
      ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
      Input_File file = Input_File::Open_Descriptor(fd);
      Input_File slow = internal::Open_Text(text, internal::Path_Enum::Slow_Only);
      for (int k = 0; k < 8; ++k) {
        const Real_Outcome want = Get_Real_Outcome(slow);
        ASSERT_EQ(Get_Real_Outcome(file), want) << "Get " << k;
        if (want.kind == 'e') break;
      }
    }
  }
  close(fd);
}

// An item split across two refills of a pipe, at every byte: the first Get reads the 0 from the
// first window, which holds the item's first part only (the rest is written after it), so the
// second Get must carry the cut of the item over the refill. Every Get reads as the same text
// read byte by byte from memory.
TEST(Input_File_Windows, Items_Split_Across_A_Pipe_Refill) {
  static constexpr std::string_view kItems[] = {
      "-1.234567E+02", "12345678.1234567", "1.12345678", "1.5E-15", "1E23", "1.5E", "16#F.8#",
  };
  for (std::string_view item : kItems) {
    for (std::size_t split = 0; split <= item.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "item \"" << item << "\" split after " << split);
      const std::string first = "0 " + std::string(item.substr(0, split));
      const std::string rest = std::string(item.substr(split)) + " 7 -2.5E-3\n";
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      ASSERT_EQ(write(p[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
      Input_File piped = Input_File::Open_Descriptor(p[0]);
      Input_File slow = internal::Open_Text(first + rest, internal::Path_Enum::Slow_Only);
      ASSERT_EQ(Get_Real_Outcome(piped), Get_Real_Outcome(slow)) << "the first Get";
      ASSERT_EQ(write(p[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      close(p[1]);
      for (int k = 1; k < 8; ++k) {
        const Real_Outcome want = Get_Real_Outcome(slow);
        ASSERT_EQ(Get_Real_Outcome(piped), want) << "Get " << k;
        if (want.kind == 'e') break;
      }
      close(p[0]);
    }
  }
}

// A read that the operating system refuses is DEVICE_ERROR, for each kind of source, and leaves
// no look-ahead.
TEST(Input_File_Errors, Refused_Read_Is_Device_Error) {
  const std::string path = Temp_File("12");
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const int write_only_file = open(path.c_str(), O_WRONLY);
  const int write_only_null = open("/dev/null", O_WRONLY);
  for (int fd : {write_only_file, p[1], write_only_null}) {
    SCOPED_TRACE(fd);
    Input_File in = Input_File::Open_Descriptor(fd);
    std::int32_t v;
    EXPECT_THROW(in.Get(v), errors::Device_Error);
    EXPECT_EQ(in.Look_Ahead(), Input_File::kNo_Look_Ahead);
  }
  close(write_only_file);
  close(write_only_null);
  close(p[0]);
  close(p[1]);
  unlink(path.c_str());
}

// A thread that makes one Get of an integer from `in`: its thread id once it runs, the value, and
// whether the Get was refused with DEVICE_ERROR. The test joins `thread`.
struct Background_Get {
  explicit Background_Get(Input_File& in)
      : thread([this, &in] {
          tid.store(gettid());
          tid.notify_all();
          try {
            in.Get(value);
          } catch (const errors::Device_Error&) {
            device_error = true;
          }
        }) {}
  // Waits until the thread runs; returns its id.
  pid_t Tid() const {
    tid.wait(0);
    return tid.load();
  }
  std::atomic<pid_t> tid{0};
  std::int32_t value = 0;
  bool device_error = false;
  std::thread thread;  // last: it starts once the fields above exist
};

// A signal that interrupts a waiting read (no SA_RESTART) does not end the Get.
std::atomic<int> g_interruptions{0};
void Count_Interruption(int) {
  g_interruptions.fetch_add(1, std::memory_order_relaxed);
}

// Whether /proc shows this process's threads: the tests that wait until a thread sleeps in a
// read or a poll look there, and skip without it.
bool Proc_Shows_Threads() {
  return access("/proc/self/task", R_OK) == 0;
}
constexpr const char* kNo_Proc =
    "no /proc here: the test cannot see where the reading thread waits";

char Thread_State(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s;
  std::getline(stat, s);
  const std::size_t paren = s.rfind(')');
  return paren == std::string::npos || paren + 2 >= s.size() ? '?' : s[paren + 2];
}

TEST(Input_File_Errors, Interrupted_Read_Is_Retried) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds asynchronous signals while a thread waits in a call it "
                  "does not intercept (tee), so the read is never interrupted";
#endif
  if (!Proc_Shows_Threads()) GTEST_SKIP() << kNo_Proc;
  struct sigaction act = {}, old;
  act.sa_handler = Count_Interruption;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the waiting call returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
  for (const bool as_pipe : {true, false}) {
    SCOPED_TRACE(as_pipe ? "pipe" : "byte by byte");
    int p[2];
    int fds[2];
    if (as_pipe) {
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      fds[0] = p[0], fds[1] = p[1];
    } else {
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0) continue;
      grantpt(master);
      unlockpt(master);
      fds[1] = master;
      fds[0] = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    Input_File in = Input_File::Open_Descriptor(fds[0]);
    g_interruptions.store(0);
    Background_Get reader(in);
    const pid_t tid = reader.Tid();
    while (Thread_State(tid) != 'S') std::this_thread::yield();  // waiting in the read
    for (int tries = 0; g_interruptions.load() == 0 && tries < 100000; ++tries) {
      pthread_kill(reader.thread.native_handle(), SIGUSR1);
      std::this_thread::yield();
    }
    EXPECT_GT(g_interruptions.load(), 0) << "the waiting read was never interrupted";
    ASSERT_EQ(write(fds[1], "77\n", 3), 3);
    reader.thread.join();
    EXPECT_FALSE(reader.device_error);
    EXPECT_EQ(reader.value, 77);
    close(fds[0]);
    close(fds[1]);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

// ---- A descriptor left non-blocking is waited for --------------------------------------------

// Whether thread `tid` of this process sleeps in poll or ppoll (the system call it is blocked in,
// as /proc shows it).
bool Waits_In_Poll(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  syscall >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// The reader finds the descriptor non-blocking and empty; the test writes only once the reader
// sleeps in poll, so the Get must have waited (a read that gave up would be DEVICE_ERROR).
TEST(Input_File_Errors, Non_Blocking_Descriptor_Without_Data_Is_Waited_For) {
  if (!Proc_Shows_Threads()) GTEST_SKIP() << kNo_Proc;
  struct Case {
    const char* name;
    int (*make)(int fds[2]);  // fds[0]: the reader's end, fds[1]: the writer's
  };
  const Case cases[] = {
      {"pipe", [](int fds[2]) { return pipe2(fds, O_CLOEXEC); }},
      {"socket (read byte by byte)",
       [](int fds[2]) { return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(c.make(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    Input_File in = Input_File::Open_Descriptor(fds[0]);
    Background_Get reader(in);
    const pid_t tid = reader.Tid();
    // Until the reader sleeps in poll; it gives up only on a reader that has ended (it did not
    // wait) or, as a failure detector, after 20 s.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool waiting = false;
    while (!(waiting = Waits_In_Poll(tid)) && Thread_State(tid) != '?' &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the look at /proc
    }
    EXPECT_TRUE(waiting) << "the reader does not wait for the data";
    ASSERT_EQ(write(fds[1], "77\n", 3), 3);
    reader.thread.join();
    EXPECT_FALSE(reader.device_error);
    EXPECT_EQ(reader.value, 77);
    close(fds[0]);
    close(fds[1]);
  }
}

// ---- The window's storage ----------------------------------------------------------------

// The probe limits the data it may still map to 512 KiB beyond what it has mapped at start
// (VmData), then reads: a pipe's window (1 MiB) cannot be had, and the Get is STORAGE_ERROR with
// nothing consumed; a regular file's window (64 KiB) can, and the Get reads on.
TEST(Input_File_Storage, Window_That_Cannot_Be_Had_Is_Storage_Error) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator takes its storage from regions mapped ahead";
#endif
  if (access("/proc/self/status", R_OK) != 0) {
    GTEST_SKIP() << "no /proc here: the probe cannot see how much data it has mapped (VmData)";
  }
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(write(in[1], "5 6\n", 4), 4);
  close(in[1]);
  EXPECT_EQ(Run_Probe("d512 i", in[0]), "STORAGE_ERROR\n5 6\n") << "a pipe's window";
  close(in[0]);

  const std::string path = Temp_File("5 6\n");
  const int file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(Run_Probe("d512 i", file), "i 5\n6\n") << "a regular file's window";
  close(file);
  unlink(path.c_str());
}

// ---- What a Get leaves alone ---------------------------------------------------------------

// In a child whose standard input is a regular file, one Get of standard input: no signal's
// action changes, and an exit() afterwards leaves the file's offset where the reading began
// (nothing was registered to give it back; that is the program start-up's call).
TEST(Standard_Input, Get_Installs_No_Handler_And_Registers_Nothing) {
  const std::string path = Temp_File("12 34\n");
  const int file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(file, 0);
    struct sigaction before[NSIG] = {}, after[NSIG] = {};
    bool readable[NSIG] = {};  // the C library keeps a few real-time signals to itself
    for (int s = 1; s < NSIG; ++s) readable[s] = sigaction(s, nullptr, &before[s]) == 0;
    std::int32_t v = 0;
    try {
      Get(v);
    } catch (...) {
      _exit(2);
    }
    if (v != 12) _exit(3);
    for (int s = 1; s < NSIG; ++s) {
      if (!readable[s]) continue;
      sigaction(s, nullptr, &after[s]);
      if (after[s].sa_handler != before[s].sa_handler || after[s].sa_flags != before[s].sa_flags)
        _exit(100 + s);
    }
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "100 + n: the action of signal n changed";
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0);
  close(file);
  unlink(path.c_str());
}

}  // namespace
}  // namespace rendezvous::textio
