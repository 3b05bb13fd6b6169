// The whole input of the matrix program: the built program `kvoren` runs as a child process on
// each input (standard input a memory file, standard output and error memory files), and what it
// writes, its exit status and where it leaves standard input are held against a model of the
// program's road computed here:
//   - the order, the matrix and the vector are read with rendezvous::textio::Input_File over the
//   same bytes
//     (the reading itself is checked by the other targets), each real narrowed to 32 bits, a
//     DATA_ERROR beyond the 32-bit range;
//   - each row's dot product by the worker's step rule: the exact product added with a 64-bit
//     significand, the sum rounded to 32 bits, an overflow ending the worker;
//   - the prompts, "VADNY TYP" after a malformed element, one 12-character image per row (checked
//     for its form and for lying within half a unit of its sixth digit of the value), or the
//     report on standard error naming the error (DATA_ERROR or END_ERROR of the order, END_ERROR
//     in the matrix or vector, TASKING_ERROR for a worker ended by an overflow);
//   - exit status 0 in every case, and standard input left right after the last byte read.
// Orders above kOrder_Cap are skipped (one thread per row); the child has kChild_Timeout_Ms to
// finish, so a hang is reported as one.
//
// The program runs in a child because its main procedure reads the process's own standard input
// and ends the process on an error it does not handle; coverage therefore counts only the
// reading done here, not the program's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"

extern char** environ;

namespace {

constexpr std::int32_t kOrder_Cap = 6;
constexpr int kChild_Timeout_Ms = 30000;

constexpr std::string_view kPrompt_Order = "zadej rad integer\r\n";
constexpr std::string_view kPrompt_Matrix = "zadej realove prvky matice\r\n";
constexpr std::string_view kPrompt_Vector = "zadej realove prvky vektoru\r\n";
constexpr std::string_view kBad_Type = "VADNY TYP\r\n";
constexpr std::string_view kReport_First =
    "Program terminated by an exception propagated out of the main subprogram.\r\n";
constexpr std::string_view kReport_Last = "Program aborted.\r\n";

void Fail(const char* what) {
  std::perror(what);
  __builtin_trap();
}

// What the program should do with one input.
struct Expected {
  std::string text;             // standard output before the result lines
  std::vector<float> results;   // one line each, after `text`
  const char* error = nullptr;  // the report's error name (a suffix of it), or none
  std::uint64_t bytes_read = 0;
};

enum class Read_Enum { Value, Data, End };

// One real element: read, then narrowed to 32 bits (DATA_ERROR beyond the 32-bit range).
Read_Enum Read_Element(rendezvous::textio::Input_File& in, float& element) {
  double v;
  try {
    in.Get(v);
  } catch (const rendezvous::errors::Data_Error&) {
    return Read_Enum::Data;
  } catch (const rendezvous::errors::End_Error&) {
    return Read_Enum::End;
  }
  // 2^128 - 2^103: the smallest magnitude that rounds beyond the largest 32-bit real.
  if (!std::isfinite(v) || std::fabs(v) >= 0x1.ffffffp+127) return Read_Enum::Data;
  element = static_cast<float>(v);
  return Read_Enum::Value;
}

// The worker's sum; false when a step overflows.
bool Dot(const float* row, const std::vector<float>& u, float& sum) {
  float s = 0.0f;
  for (std::size_t j = 0; j < u.size(); ++j) {
    const double product = double(row[j]) * double(u[j]);  // exact: 24 + 24 bits
    const long double t = static_cast<long double>(s) + static_cast<long double>(product);
    if (std::fabs(t) >= 0x1.ffffffp+127L) return false;
    s = static_cast<float>(t);
  }
  sum = s;
  return true;
}

// Reads n elements into `out`; returns false (with `e` finished) when reading stops.
bool Read_Elements(rendezvous::textio::Input_File& in, std::size_t n, std::vector<float>& out,
                   Expected& e) {
  for (std::size_t k = 0; k < n; ++k) {
    const Read_Enum r = Read_Element(in, out[k]);
    e.bytes_read = in.Bytes_Read();
    if (r == Read_Enum::Data) {
      e.text += kBad_Type;
      return false;
    }
    if (r == Read_Enum::End) {
      e.error = ".END_ERROR";
      return false;
    }
  }
  return true;
}

// Returns false when the order is beyond the cap.
bool Model(std::string_view input, Expected& e) {
  rendezvous::textio::Input_File in = rendezvous::textio::Input_File::Open_Text(input);
  e.text = kPrompt_Order;
  std::int32_t rad = 0;
  try {
    in.Get(rad);
  } catch (const rendezvous::errors::Data_Error&) {
    e.error = ".DATA_ERROR";
  } catch (const rendezvous::errors::End_Error&) {
    e.error = ".END_ERROR";
  }
  e.bytes_read = in.Bytes_Read();
  if (e.error) return true;
  if (rad > kOrder_Cap) return false;
  const std::size_t n = rad > 0 ? static_cast<std::size_t>(rad) : 0;
  std::vector<float> x(n * n), u(n);
  e.text += kPrompt_Matrix;
  if (!Read_Elements(in, n * n, x, e)) return true;
  e.text += kPrompt_Vector;
  if (!Read_Elements(in, n, u, e)) return true;
  for (std::size_t i = 0; i < n; ++i) {
    float p;
    if (!Dot(&x[i * n], u, p)) {
      e.error = "TASKING_ERROR";
      return true;
    }
    e.results.push_back(p);
  }
  return true;
}

int Memory_File(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  return fd;
}

void Rewrite(int fd, std::string_view text) {
  if (ftruncate(fd, 0) != 0) Fail("ftruncate");
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = pwrite(fd, text.data() + at, text.size() - at, off_t(at));
    if (n <= 0) Fail("pwrite");
    at += std::size_t(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
}

std::string Contents(int fd) {
  std::string out;
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, block, sizeof block, at);
    if (n < 0) Fail("pread");
    if (n == 0) return out;
    out.append(block, std::size_t(n));
    at += n;
  }
}

struct Child {
  int status = 0;
  std::string out, err;
  off_t input_at = 0;
};

// Runs the program on `input` and waits for it, at most kChild_Timeout_Ms.
Child Run(std::string_view input) {
  static const int in_fd = Memory_File("kvoren_in");
  static const int out_fd = Memory_File("kvoren_out");
  static const int err_fd = Memory_File("kvoren_err");
  Rewrite(in_fd, input);
  Rewrite(out_fd, "");
  Rewrite(err_fd, "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  char program[] = KVOREN_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    Fail("posix_spawn " KVOREN_PROGRAM);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) Fail("pidfd_open");
  pollfd p{pidfd, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, kChild_Timeout_Ms);
  while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "kvoren did not finish within %d ms\n", kChild_Timeout_Ms);
    __builtin_trap();
  }
  Child c;
  if (waitpid(pid, &c.status, 0) != pid) Fail("waitpid");
  c.out = Contents(out_fd);
  c.err = Contents(err_fd);
  c.input_at = lseek(in_fd, 0, SEEK_CUR);
  return c;
}

// A result line: " d.dddddE+dd" or "-d.dddddE-dd", and its value within half a unit of the
// sixth digit of `want` (zero exactly as " 0.00000E+00").
bool Result_Line_Fits(std::string_view line, float want) {
  if (line.size() != 12 || (line[0] != ' ' && line[0] != '-') || line[2] != '.' || line[8] != 'E' ||
      (line[9] != '+' && line[9] != '-'))
    return false;
  for (int i : {1, 3, 4, 5, 6, 7, 10, 11})
    if (line[i] < '0' || line[i] > '9') return false;
  if (want == 0) return line == " 0.00000E+00";
  if ((line[0] == '-') != (want < 0)) return false;
  const std::string text(line);
  const double shown = std::strtod(text.c_str(), nullptr);
  const int exponent = std::atoi(text.c_str() + 9);
  const double unit = std::pow(10.0, exponent - 5);
  // The slack covers the rounding of the normalisation steps, far below a wrong last digit.
  return std::fabs(shown - double(want)) <= 0.5 * unit * (1 + 1e-6);
}

void Mismatch(const char* what, std::string_view input, const Expected& e, const Child& c) {
  std::fprintf(stderr, "kvoren: %s\ninput (%zu bytes): ", what, input.size());
  for (unsigned char ch : input.substr(0, 200))
    std::fprintf(stderr, ch >= 32 && ch < 127 ? "%c" : "\\x%02x", ch);
  std::fprintf(stderr, "\nexpected output before results:\n%s", e.text.c_str());
  for (float r : e.results) std::fprintf(stderr, "  result %a (%.7g)\n", double(r), double(r));
  std::fprintf(stderr, "expected error: %s; bytes read %llu\n", e.error ? e.error : "none",
               static_cast<unsigned long long>(e.bytes_read));
  std::fprintf(stderr, "got status 0x%x, standard input at %lld\nstdout:\n%s\nstderr:\n%s\n",
               c.status, static_cast<long long>(c.input_at), c.out.c_str(), c.err.c_str());
  __builtin_trap();
}

void Check(std::string_view input, const Expected& e, const Child& c) {
  if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) Mismatch("exit status", input, e, c);
  if (c.input_at != off_t(e.bytes_read)) Mismatch("standard input position", input, e, c);
  std::string_view out = c.out;
  if (out.substr(0, e.text.size()) != e.text) Mismatch("standard output", input, e, c);
  out.remove_prefix(e.text.size());
  for (float r : e.results) {
    if (out.size() < 14 || out.substr(12, 2) != "\r\n" || !Result_Line_Fits(out.substr(0, 12), r))
      Mismatch("a result line", input, e, c);
    out.remove_prefix(14);
  }
  if (!out.empty()) Mismatch("more standard output than expected", input, e, c);
  const std::string_view err = c.err;
  if (!e.error) {
    if (!err.empty()) Mismatch("standard error not empty", input, e, c);
    return;
  }
  const std::string name_line = "Exception raised : ";
  const std::size_t at = err.find(name_line);
  const std::size_t end = at == err.npos ? at : err.find("\r\n", at);
  if (err.substr(0, kReport_First.size()) != kReport_First || end == err.npos ||
      err.size() < kReport_Last.size() ||
      err.substr(err.size() - kReport_Last.size()) != kReport_Last)
    Mismatch("the report", input, e, c);
  const std::string_view name = err.substr(at + name_line.size(), end - at - name_line.size());
  const std::string_view want = e.error;
  const bool fits =
      want[0] == '.' ? name.size() > want.size() && name.substr(name.size() - want.size()) == want
                     : name == want;
  if (!fits) Mismatch("the error named in the report", input, e, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Expected e;
  if (!Model(input, e)) return -1;  // an order beyond the cap: not worth keeping
  Check(input, e, Run(input));
  return 0;
}
