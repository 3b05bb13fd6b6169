// Runs one command with standard input from a file, either as the file itself or through a pipe
// that this program fills, and prints one line:
//   <wall seconds> <input MB/s> <peak RSS MiB> <exit status>
// The peak resident set size is the child's own (getrusage through wait4), so it holds on machines
// without a time utility.
//
// With --phases the command's standard output is read through a pipe and the time of every line
// end is taken; six more fields follow, in milliseconds, cut at the lines the product program
// writes at its phase boundaries:
//   start    spawn .. line 1 ("zadej rad integer": the process has started)
//   create   line 1 .. line 2 (the order read, the workers created and activated)
//   matrix   line 2 .. line 3 (the matrix read)
//   handout  line 3 .. line 4 (the vector read, every row handed out, the first result collected)
//   collect  line 4 .. the last line (the other results collected and written)
//   leave    the last line .. the exit (the workers ended, the block left, the process ended)
// A field is "-" when the output has too few lines for it. The output is taken by polling every
// 50 us instead of a blocking read, so that a write of the command never has to wake this
// program: the command pays what it pays writing to /dev/null, and a line's time is late by at
// most one poll.
//
// With --cpu two more fields end the line: the CPU seconds the command spent in user and in
// system mode, all its threads and the children it waited for (the rusage of wait4).
//
// Usage: kvoren_measure [--phases] [--cpu] file|pipe INPUT COMMAND [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const char* what) {
  std::fprintf(stderr, "kvoren_measure: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Copies the file to the pipe until the file ends or the reader has gone.
void Feed(int file, int pipe_out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(file, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(pipe_out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return;  // EPIPE: the program stopped reading
      done += w;
    }
  }
}

// Reads the non-blocking `output` until its writers have gone, polling, and returns the time of
// every line end, in seconds after `start`.
std::vector<double> Line_Times(int output, Clock::time_point start) {
  std::vector<double> times;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(output, buffer.data(), buffer.size());
    if (n == 0) return times;
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return times;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    for (ssize_t k = 0; k < n; ++k)
      if (buffer[static_cast<std::size_t>(k)] == '\n') times.push_back(now);
  }
}

// " <ms>" for t[b] - t[a].
std::string Phase(const std::vector<double>& t, std::size_t a, std::size_t b) {
  char text[32];
  std::snprintf(text, sizeof text, " %.1f", (t[b] - t[a]) * 1e3);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool phases = argc > 1 && std::strcmp(argv[1], "--phases") == 0;
  if (phases) ++argv, --argc;
  const bool cpu = argc > 1 && std::strcmp(argv[1], "--cpu") == 0;
  if (cpu) ++argv, --argc;
  if (argc < 4 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "pipe") != 0)) {
    std::fprintf(stderr,
                 "usage: kvoren_measure [--phases] [--cpu] file|pipe INPUT COMMAND [ARGS...]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const bool through_pipe = std::strcmp(argv[1], "pipe") == 0;
  const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (file < 0) return Fail(argv[2]);
  struct stat info;
  if (fstat(file, &info) != 0) return Fail("fstat");
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int in_fds[2] = {-1, -1}, out_fds[2] = {-1, -1};
  if (through_pipe && pipe2(in_fds, O_CLOEXEC) != 0) return Fail("pipe2");
  if (phases) {
    if (pipe2(out_fds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("pipe2");
    // The command's end of the pipe blocks as a file would; room for all its output at once.
    fcntl(out_fds[1], F_SETFL, 0);
    fcntl(out_fds[1], F_SETPIPE_SZ, 1 << 20);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, through_pipe ? in_fds[0] : file, 0);
  posix_spawn_file_actions_adddup2(&actions, phases ? out_fds[1] : null_out, 1);
  const auto start = Clock::now();
  pid_t pid;
  if (const int rc = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ); rc != 0) {
    errno = rc;
    return Fail("posix_spawn");
  }
  std::thread feeder;
  if (through_pipe) {
    close(in_fds[0]);
    feeder = std::thread([&] {
      Feed(file, in_fds[1]);
      close(in_fds[1]);
    });
  }
  std::vector<double> lines;
  if (phases) {
    close(out_fds[1]);
    lines = Line_Times(out_fds[0], start);
  }
  int status;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return Fail("wait4");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (feeder.joinable()) feeder.join();
  std::string fields;
  if (phases) {
    // t[k] is the end of line k (1 .. L), t[0] the spawn and t[L + 1] the exit.
    const std::size_t L = lines.size();
    std::vector<double> t{0.0};
    t.insert(t.end(), lines.begin(), lines.end());
    t.push_back(seconds);
    const auto phase = [&](std::size_t a, std::size_t b, std::size_t needed) {
      return L >= needed ? Phase(t, a, b) : std::string(" -");
    };
    fields = phase(0, 1, 1) + phase(1, 2, 2) + phase(2, 3, 3) + phase(3, 4, 4) + phase(4, L, 4) +
             phase(L, L + 1, 1);
  }
  if (cpu) {
    const auto to_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    char text[64];
    std::snprintf(text, sizeof text, " %.3f %.3f", to_seconds(usage.ru_utime),
                  to_seconds(usage.ru_stime));
    fields += text;
  }
  std::printf("%.3f %.1f %.1f %d%s\n", seconds, static_cast<double>(info.st_size) / 1e6 / seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), fields.c_str());
  return 0;
}
