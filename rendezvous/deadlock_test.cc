// Every task waiting for ever, seen from outside: deadlock_probe (testing/deadlock_probe.cc) runs
// as a child process in each of its cases, and its standard error and end are checked.
//
// Three builds of the probe: with the program start-up (the end is the report of PROGRAM_ERROR
// "every task is waiting" as an error with no handler, exit status 0) and on the environment
// task alone against each parker (the end is std::terminate with that error: SIGABRT). The
// settings: unset (report and end), "report" (report, then the tasks go on waiting: the test
// reads the report to its last line and kills the child), "off" (nothing; the probe's own watcher
// sees every task waiting and every thread asleep, says so and ends with status 3).
//
// No case waits for time to order anything: the child's output says where it is. The deadline
// below only catches a child that never says what it should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kChild_Deadline_Ms = 60000;  // a failure detector only: a case takes milliseconds

struct Probe {
  const char* Path;
  bool Program;  // built with the program start-up
};
const Probe kProbes[] = {
    {DEADLOCK_PROBE, true}, {DEADLOCK_PROBE_ENV, false}, {DEADLOCK_PROBE_ENV_CONDVAR, false}};

struct Child_Result {
  bool Ended = false;
  int Status = 0;
  std::string Out;
  std::string Err;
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

// Runs `probe case` with RENDEZVOUS_DEADLOCK=`setting` (null: unset). With `until` given, the
// child is killed once its standard error holds that text (it would wait for ever); with
// `stdin_after` given, one byte is written to the child's standard input once its standard output
// holds that text.
Child_Result Run_Probe(const char* probe, const char* which, const char* setting,
                       const char* until = nullptr, const char* stdin_after = nullptr) {
  const int out = ::memfd_create("out", 0);
  const int err = ::memfd_create("err", 0);
  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("RENDEZVOUS_DEADLOCK=", 0) != 0) env_text.emplace_back(*e);
  }
  if (setting != nullptr) env_text.push_back(std::string("RENDEZVOUS_DEADLOCK=") + setting);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(probe), const_cast<char*>(which), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, probe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  Child_Result result;
  EXPECT_EQ(spawned, 0) << "cannot start " << probe;
  if (spawned == 0) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool wrote = false;
    for (int waited = 0; waited < kChild_Deadline_Ms; waited += 10) {
      pollfd entry{pidfd, POLLIN, 0};
      if (::poll(&entry, 1, 10) == 1) {
        result.Ended = true;
        break;
      }
      if (until != nullptr && Read_All(err).find(until) != std::string::npos) break;
      if (stdin_after != nullptr && !wrote &&
          Read_All(out).find(stdin_after) != std::string::npos) {
        wrote = ::write(in[1], "x", 1) == 1;
      }
    }
    if (!result.Ended) ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.Status, 0);
    ::close(pidfd);
  }
  ::close(in[1]);
  result.Out = Read_All(out);
  result.Err = Read_All(err);
  ::close(out);
  ::close(err);
  return result;
}

// The deadlocks: the lines each report must hold (the task report, then the waits).
struct Deadlock_Case {
  const char* Name;
  std::vector<std::string> Lines;
};
const Deadlock_Case kDeadlocks[] = {
    {"mutual",
     {"  DL.B: calling entry 2 of DL.A, queued\n    queued on entry 2: DL.A\n",
      "  DL.A: calling entry 2 of DL.B, queued\n    queued on entry 2: DL.B\n",
      "  environment task: waiting for the dependents of its master\n",
      "  DL.B -> DL.A (calling entry 2, queued)\n", "  DL.A -> DL.B (calling entry 2, queued)\n",
      "  environment task -> DL.B, DL.A (its master's dependents)\n",
      "  a cycle: DL.B -> DL.A -> DL.B\n"}},
    {"master",
     {"  DL.OUTER.INNER: calling entry 2 of DL.OUTER, queued\n",
      "  DL.OUTER: waiting for the dependents of its master\n"
      "    queued on entry 2: DL.OUTER.INNER\n",
      "  DL.OUTER.INNER -> DL.OUTER (calling entry 2, queued)\n",
      "  DL.OUTER -> DL.OUTER.INNER (its master's dependents)\n",
      "  environment task -> DL.OUTER (its master's dependents)\n",
      "  a cycle: DL.OUTER.INNER -> DL.OUTER -> DL.OUTER.INNER\n"}},
    {"server",
     {"  DL.SERVER: at an accept of entry 1 (0 queued)\n",
      "  DL.SERVER -> a call of entry 1, which no task makes\n",
      "  environment task -> DL.SERVER (its master's dependents)\n"}},
    {"select",
     {"  DL.GUARDED: at a selective accept of entry 3 (0 queued)\n",
      "  DL.GUARDED -> a call of entry 3, which no task makes\n",
      "  environment task -> DL.GUARDED (its master's dependents)\n"}},
    // The timed call ran out before the report: the main task is shown at its master's end,
    // not in the call.
    {"timed",
     {"  DL.GUARDED: at a selective accept of entry 3 (0 queued)\n",
      "  environment task: waiting for the dependents of its master\n",
      "  environment task -> DL.GUARDED (its master's dependents)\n"}},
};

const char kHead[] = "every task is waiting:\ntasks of the process:\n";
const char kWaits[] = "the waits that hold them:\n";

// The report: written once, first on standard error, with every line of the case.
void Expect_Report(const Deadlock_Case& c, const std::string& err) {
  EXPECT_EQ(err.rfind(kHead, 0), 0u) << err;
  EXPECT_EQ(err.find(kHead, 1), std::string::npos) << "written twice:\n" << err;
  const std::size_t waits = err.find(kWaits);
  ASSERT_NE(waits, std::string::npos) << err;
  for (const std::string& line : c.Lines) {
    EXPECT_NE(err.find(line), std::string::npos) << "missing: " << line << "in:\n" << err;
  }
  const bool cycle = err.find("  a cycle: ") != std::string::npos;
  EXPECT_EQ(cycle, c.Lines.back().rfind("  a cycle: ", 0) == 0) << err;
}

TEST(DeadlockTest, EachKindIsReportedWithItsTasksAndEndsTheProgram) {
  for (const Probe& probe : kProbes) {
    for (const Deadlock_Case& c : kDeadlocks) {
      SCOPED_TRACE(std::string(probe.Path) + " " + c.Name);
      const Child_Result r = Run_Probe(probe.Path, c.Name, nullptr);
      ASSERT_TRUE(r.Ended) << "not ended:\n" << r.Err;
      Expect_Report(c, r.Err);
      EXPECT_EQ(r.Out, "");
      if (probe.Program) {
        ASSERT_TRUE(WIFEXITED(r.Status)) << "signal " << WTERMSIG(r.Status);
        EXPECT_EQ(WEXITSTATUS(r.Status), 0);
        EXPECT_NE(r.Err.find("\nProgram terminated by an exception propagated out of the main "
                             "subprogram.\r\nException raised : PROGRAM_ERROR\r\nException "
                             "message : every task is waiting\r\n"),
                  std::string::npos)
            << r.Err;
        EXPECT_NE(r.Err.find("Program aborted.\r\n"), std::string::npos);
      } else {
        ASSERT_TRUE(WIFSIGNALED(r.Status));
        EXPECT_EQ(WTERMSIG(r.Status), SIGABRT);
        EXPECT_NE(r.Err.find("every task is waiting\n", r.Err.find(kWaits)), std::string::npos)
            << r.Err;
      }
    }
  }
}

// "report": the same report, once, and the process is left waiting (killed here once the last
// line of the waits is there).
TEST(DeadlockTest, ReportOnlyReportsAndEndsNothing) {
  for (const Probe& probe : kProbes) {
    for (const Deadlock_Case& c : kDeadlocks) {
      SCOPED_TRACE(std::string(probe.Path) + " " + c.Name);
      const Child_Result r = Run_Probe(probe.Path, c.Name, "report", c.Lines.back().c_str());
      EXPECT_FALSE(r.Ended) << "ended:\n" << r.Err;
      Expect_Report(c, r.Err);
      EXPECT_EQ(r.Err.find("PROGRAM_ERROR"), std::string::npos) << r.Err;
      EXPECT_EQ(r.Err.find("every task is waiting\n", r.Err.find(kWaits)), std::string::npos);
    }
  }
}

// "off": nothing is found; every task waits and every thread sleeps, and nothing was written
// (where /proc shows the threads' states).
TEST(DeadlockTest, OffFindsNothing) {
  // The watcher tells that every thread sleeps from /proc.
  if (::access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc: the watcher is blind";
  for (const Probe& probe : kProbes) {
    for (const Deadlock_Case& c : kDeadlocks) {
      SCOPED_TRACE(std::string(probe.Path) + " " + c.Name);
      const Child_Result r = Run_Probe(probe.Path, c.Name, "off");
      ASSERT_TRUE(r.Ended);
      ASSERT_TRUE(WIFEXITED(r.Status));
      EXPECT_EQ(WEXITSTATUS(r.Status), 3);
      EXPECT_EQ(r.Err, "all tasks wait, nothing was reported\n");
    }
  }
}

// Tasks blocked in a read and in a sleep of their own count as running: while the main task and
// the server wait in the layer, and then with only the reader left outside it (its byte comes
// once the sleeper has said it is done), nothing is reported and the program ends normally.
TEST(DeadlockTest, TasksInReadsAndSleepsOfTheirOwnAreNoDeadlock) {
  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.Path);
    const Child_Result r = Run_Probe(probe.Path, "reads", nullptr, nullptr, "slept\n");
    ASSERT_TRUE(r.Ended) << r.Err;
    ASSERT_TRUE(WIFEXITED(r.Status)) << r.Err;
    EXPECT_EQ(WEXITSTATUS(r.Status), 0);
    EXPECT_EQ(r.Out, "slept\n");
    EXPECT_EQ(r.Err, "");
  }
}

}  // namespace
