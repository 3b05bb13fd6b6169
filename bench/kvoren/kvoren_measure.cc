// Runs one command with standard input from a file, either as the file itself or through a pipe
// that this program fills, discards its standard output, and prints one line:
//   <wall seconds> <input MB/s> <peak RSS MiB> <exit status>
// The peak resident set size is the child's own (getrusage through wait4), so it holds on machines
// without a time utility.
//
// Usage: kvoren_measure file|pipe INPUT COMMAND [ARGS...]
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
#include <vector>

extern char** environ;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "pipe") != 0)) {
    std::fprintf(stderr, "usage: kvoren_measure file|pipe INPUT COMMAND [ARGS...]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const bool through_pipe = std::strcmp(argv[1], "pipe") == 0;
  const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (file < 0) return Fail(argv[2]);
  struct stat info;
  if (fstat(file, &info) != 0) return Fail("fstat");
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int pipe_fds[2] = {-1, -1};
  if (through_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, through_pipe ? pipe_fds[0] : file, 0);
  posix_spawn_file_actions_adddup2(&actions, null_out, 1);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (const int rc = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ); rc != 0) {
    errno = rc;
    return Fail("posix_spawn");
  }
  if (through_pipe) {
    close(pipe_fds[0]);
    Feed(file, pipe_fds[1]);
    close(pipe_fds[1]);
  }
  int status;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return Fail("wait4");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %.1f %.1f %d\n", seconds, static_cast<double>(info.st_size) / 1e6 / seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
