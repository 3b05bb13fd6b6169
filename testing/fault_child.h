// Running a program as a child process with one of its standard streams broken, for the fault
// tests of both programs.
//
// What it offers:
//   Reader_Gone_Pipe()   a pipe whose read end is already closed: every write to it is refused
//   Run_With_Stdout(argv, fd, input)
//                        runs argv with standard output on `fd` (-1: closed), standard input
//                        holding `input` (a regular file), standard error captured; returns as
//                        testing::Run does
//   Spawn_Child, Wait_Child, Temporary_File
//                        the pieces, for a test that feeds or reads the child while it runs
//   Expect_Report_For_Each_Refused_Output(argv, input)
//                        runs argv with standard output on a full device, a pipe without a
//                        reader, and closed: DEVICE_ERROR, USE_ERROR, USE_ERROR reports
//   Can_Run_Under_Own_User(), Under_Own_User(uid, threads, program)
//                        the command that runs a program as a user of its own with a limit on
//                        its threads (needs root)
//   Expect_Report(r, kind)
//                        the child ended by exit status 0 with the report of `kind` on standard
//                        error, and not by a signal
//
// Blocks the calling thread until the child has ended; uses no threads.
#ifndef TESTING_FAULT_CHILD_H_
#define TESTING_FAULT_CHILD_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"

extern char** environ;

namespace test_support {

// The write end of a pipe whose reader has gone (close-on-exec; the caller closes it).
inline int Reader_Gone_Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[0]);
  return fds[1];
}

inline std::string Read_Whole(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Starts argv with the given descriptors as its standard streams (out_fd -1: standard output
// closed), `note_fd` as descriptor 3 when not -1, and `extra_env` added to the environment.
inline pid_t Spawn_Child(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
                         int note_fd = -1, const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addclose(&actions, 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (note_fd >= 0) posix_spawn_file_actions_adddup2(&actions, note_fd, 3);
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
  return rc == 0 ? pid : -1;
}

inline void Wait_Child(pid_t pid, Child_Result& result) {
  if (pid < 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
}

// A temporary file holding `text`, at offset 0 (close-on-exec; the caller closes it).
inline int Temporary_File(const std::string& text) {
  char name[] = "/tmp/fault_child_XXXXXX";
  const int fd = ::mkostemp(name, O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd < 0) return fd;
  ::unlink(name);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Standard input and standard error are temporary files, so nothing here can block on them.
inline Child_Result Run_With_Stdout(const std::vector<std::string>& argv, int out_fd,
                                    const std::string& input) {
  Child_Result result;
  const int in = Temporary_File(input), err = Temporary_File("");
  if (in >= 0 && err >= 0) Wait_Child(Spawn_Child(argv, in, out_fd, err), result);
  result.err = Read_Whole(err);
  ::close(in);
  ::close(err);
  return result;
}

inline void Expect_Report(const Child_Result& r, rendezvous::errors::Error_Kind kind) {
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with(
      "Program terminated by an exception propagated out of the main subprogram.\r\n"))
      << r.err;
  EXPECT_NE(r.err.find(std::string("\r\nException raised : ") +
                       rendezvous::errors::Full_Name(kind) + "\r\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("\r\nProgram aborted.\r\n")) << r.err;
}

// Whether any user may run `program`: the file and every directory above it grant execute
// (search) permission to others. A checkout under a private home directory does not.
inline bool Others_Can_Run(const std::string& program) {
  std::string path = program;
  while (!path.empty()) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  return true;
}

// Whether this process may start `program` as a user of its own (root, with setpriv and prlimit,
// and a program file that user can reach).
inline bool Can_Run_Under_Own_User(const std::string& program) {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
         ::access("/usr/bin/prlimit", X_OK) == 0 && Others_Can_Run(program);
}

// The command that runs `program` as user `uid` with at most `threads` threads for that user.
// The limit counts every thread of the user, so `uid` must be one nobody else runs as (each
// test its own, as tests run side by side).
inline std::vector<std::string> Under_Own_User(int uid, int threads, const std::string& program) {
  const std::string id = std::to_string(uid);
  return {"/usr/bin/setpriv",
          "--reuid=" + id,
          "--regid=" + id,
          "--clear-groups",
          "/usr/bin/prlimit",
          "--nproc=" + std::to_string(threads),
          program};
}

// Each way standard output can refuse a write, with the error kind it gives.
struct Refused_Output {
  const char* name;
  int (*open_out)();  // the descriptor for standard output; -1: closed
  rendezvous::errors::Error_Kind want;
};
inline const Refused_Output kRefused_Outputs[] = {
    {"full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
     rendezvous::errors::Error_Kind::Device_Error},
    {"pipe without a reader", &Reader_Gone_Pipe, rendezvous::errors::Error_Kind::Use_Error},
    {"closed", [] { return -1; }, rendezvous::errors::Error_Kind::Use_Error},
};

// Runs argv once per way of refusing standard output: each run ends with the report of its kind.
inline void Expect_Report_For_Each_Refused_Output(const std::vector<std::string>& argv,
                                                  const std::string& input) {
  for (const Refused_Output& c : kRefused_Outputs) {
    SCOPED_TRACE(c.name);
    const int out = c.open_out();
    const Child_Result r = Run_With_Stdout(argv, out, input);
    if (out >= 0) ::close(out);
    Expect_Report(r, c.want);
  }
}

}  // namespace test_support

#endif  // TESTING_FAULT_CHILD_H_
