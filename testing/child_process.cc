/*
 * Starts programs with posix_spawn and moves bytes between their standard streams and memory. Run
 * does it in one pass: Spawn, then Pump over poll until the streams have ended, then Wait to reap
 * the child. Child keeps the parent's pipe ends as members, so writes and reads can alternate
 * before Finish hands the rest to Pump and Wait. A descriptor of -1 stands for a closed one.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own input
// open and never see its end. The copies dup2 makes in Spawn lose the flag and survive.
void Make_Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
}

// Starts argv with the given descriptors as its standard streams.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, while Fail reads errno.
  if (rc != 0) {
    errno = rc;
    Fail("posix_spawn");
  }
  return pid;
}

// Reads what is available on fd into text; false at the end of the stream.
bool Drain(int fd, std::string& text) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // Nothing was read, but the stream has not ended: true makes the caller try again.
  if (n < 0 && errno == EINTR) return true;
  if (n < 0) Fail("read");
  text.append(buffer, static_cast<std::size_t>(n));
  return n != 0;
}

void Wait(pid_t pid, Child_Result& result) {
  int status;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  // A child killed by SIGKILL gives exited = false and status = 9.
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
}

// Feeds `input` to `in` (closed at the end; -1 when there is nothing to feed) while reading `out`
// and `err` to their ends.
void Pump(int in, const std::string& input, int out, int err, Child_Result& result) {
  std::size_t written = 0;
  if (in >= 0 && input.empty()) {
    close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0 || in >= 0) {
    // poll skips negative descriptors and clears their revents, so ended streams can keep their
    // slots.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    // Tests for any event, as a closed write end may report POLLHUP without POLLIN; the read then
    // returns 0 and the stream is closed.
    if (out >= 0 && fds[0].revents != 0 && !Drain(out, result.out)) out = (close(out), -1);
    if (err >= 0 && fds[1].revents != 0 && !Drain(err, result.err)) err = (close(err), -1);
    if (in >= 0 && fds[2].revents != 0) {
      const ssize_t n = (fds[2].revents & POLLOUT) != 0
                            ? write(in, input.data() + written, input.size() - written)
                            : -1;
      // A pipe may take only part: if 65536 of 100000 bytes fit, the other 34464 wait for later
      // turns.
      if (n > 0) written += static_cast<std::size_t>(n);
      // A reader that has gone (EPIPE, POLLERR) simply takes no more input.
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) in = (close(in), -1);
    }
  }
}

// Ignoring SIGPIPE once for the test process: a child that stops reading early must not kill it.
void Ignore_Sigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

Child_Result Run(const std::vector<std::string>& argv, const std::string& input, Input_Kind kind) {
  Ignore_Sigpipe();
  Child_Result result;
  int out[2], err[2], in[2] = {-1, -1};
  Make_Pipe(out);
  Make_Pipe(err);
  if (kind == Input_Kind::Regular_File) {
    char name[] = "/tmp/child_input_XXXXXX";
    in[0] = mkostemp(name, O_CLOEXEC);
    if (in[0] < 0) Fail("mkostemp");
    // The open descriptor keeps the file alive; its space is freed at the last close.
    unlink(name);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = write(in[0], input.data() + done, input.size() - done);
      if (n < 0) Fail("write");
      done += static_cast<std::size_t>(n);
    }
    // The child shares this offset and would otherwise start at the end of the data.
    if (lseek(in[0], 0, SEEK_SET) != 0) Fail("lseek");
  } else {
    Make_Pipe(in);
    // Non-blocking, so that a large input never stalls the reading of the child's output.
    if (fcntl(in[1], F_SETFL, O_NONBLOCK) != 0) Fail("fcntl");
  }
  const pid_t pid = Spawn(argv, in[0], out[1], err[1]);
  // While the parent holds the write ends of out and err, Pump would never see those streams end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Pump(in[1], input, out[0], err[0], result);
  // Only after Pump: a child blocked on a full output pipe would never exit.
  Wait(pid, result);
  return result;
}

Child::Child(const std::vector<std::string>& argv) {
  Ignore_Sigpipe();
  int in[2], out[2], err[2];
  Make_Pipe(in);
  Make_Pipe(out);
  Make_Pipe(err);
  pid_ = Spawn(argv, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  // Still positive only when Finish has not reaped the child.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Child_Result ignored;
    Wait(pid_, ignored);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

// The pipe is blocking here, so this waits until the child makes room; unlike in Pump, a reader
// that has gone raises an exception.
void Child::Write(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write");
    done += static_cast<std::size_t>(n);
  }
}

// Compares the end of all output so far, so text that already matches returns without reading. If
// more output follows `expected` in the same read, the loop goes on.
const std::string& Child::Read_Until(const std::string& expected) {
  while (!result_.out.ends_with(expected) && out_ >= 0) {
    if (!Drain(out_, result_.out)) out_ = (close(out_), -1);
  }
  return result_.out;
}

Child_Result Child::Finish() {
  close(in_);
  in_ = -1;
  Pump(-1, {}, out_, err_, result_);
  // Pump closed its own copies of these numbers; the destructor must not close them again.
  out_ = err_ = -1;
  Wait(pid_, result_);
  // Keeps the destructor from signalling a reaped pid, which the system may reuse.
  pid_ = -1;
  return result_;
}

std::string Read_File(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace test_support
