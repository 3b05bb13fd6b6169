// Running a program across the memory limits at which it just starts, for the fault tests of
// both programs.
//
// What it offers:
//   Run_Under_Limit(argv, input, limit, kib)
//                  runs argv with its address space (ulimit -v) or its data (ulimit -d) limited
//                  to `kib` KiB, standard input a regular file holding `input`, both output
//                  streams captured
//   Sweep_Memory_Edge(argv, input, want_out, limit)
//                  finds the lowest limit at which the loader runs the program at all (by
//                  bisection), then steps upward a page at a time until the program runs as
//                  usual, and a little beyond: every run must end by exit status 0 with either the
//                  usual output or a STORAGE_ERROR report after a prefix of it, or be a failure of
//                  the loader itself. Never a signal (an abort), never a report of "?".
//
// The band swept is found from the program's own needs, so it follows the sizes of the libraries
// loaded; nothing here knows today's numbers.
//
// Blocks the calling thread until each child has ended; uses no threads. The child is made with
// fork, so call it from a test that has started no thread.
#ifndef TESTING_MEMORY_EDGE_H_
#define TESTING_MEMORY_EDGE_H_

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"
#include "testing/fault_child.h"

namespace test_support {

enum class Memory_Limit {
  Address_Space,  // RLIMIT_AS, ulimit -v
  Data,           // RLIMIT_DATA, ulimit -d
};

inline const char* Limit_Name(Memory_Limit limit) {
  return limit == Memory_Limit::Address_Space ? "ulimit -v" : "ulimit -d";
}

// The exit status of a child whose exec failed under the limit (the kernel found no room for the
// new image); the dynamic loader's own failures exit with 127.
inline constexpr int kExec_Failed = 126;
inline constexpr int kLoader_Failed = 127;

inline Child_Result Run_Under_Limit(const std::vector<std::string>& argv, const std::string& input,
                                    Memory_Limit limit, long kib) {
  Child_Result result;
  const int in = Temporary_File(input), out = Temporary_File(""), err = Temporary_File("");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const rlimit bytes{static_cast<rlim_t>(kib) * 1024, static_cast<rlim_t>(kib) * 1024};
  const int resource = limit == Memory_Limit::Address_Space ? RLIMIT_AS : RLIMIT_DATA;
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls from here to the exec
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::setrlimit(resource, &bytes) != 0) ::_exit(kExec_Failed);
    ::execv(args[0], args.data());
    ::_exit(kExec_Failed);
  }
  EXPECT_GT(pid, 0) << "cannot fork";
  Wait_Child(pid, result);
  result.out = Read_Whole(out);
  result.err = Read_Whole(err);
  ::close(in);
  ::close(out);
  ::close(err);
  return result;
}

// The loader (or the exec before it) could not make room for the program: it never ran.
inline bool Never_Ran(const Child_Result& r) {
  return r.exited && (r.status == kLoader_Failed || r.status == kExec_Failed);
}

// What the sweep saw, for the test's record.
struct Memory_Edge_Counts {
  long lowest_kib = 0;  // the lowest limit at which the program ran
  long usual_kib = 0;   // the lowest limit at which it ran as usual
  int runs = 0, reports = 0, loader_failures = 0;
};

// One run of the sweep: the usual output, a STORAGE_ERROR report after part of it, or the
// loader's failure. Returns false (after a test failure) for anything else.
inline bool Expect_Edge_Run(const Child_Result& r, const std::string& want_out,
                            Memory_Edge_Counts& counts, bool& usual) {
  ++counts.runs;
  usual = r.exited && r.status == 0 && r.err.empty() && r.out == want_out;
  if (usual) return true;
  if (Never_Ran(r)) {
    ++counts.loader_failures;
    return true;
  }
  ++counts.reports;
  const bool sound =
      r.exited && r.status == 0 && want_out.starts_with(r.out) &&
      r.err.starts_with(
          "Program terminated by an exception propagated out of the main subprogram.\r\n"
          "Exception raised : STORAGE_ERROR\r\n") &&
      r.err.ends_with("\r\nProgram aborted.\r\n");
  EXPECT_TRUE(sound) << (r.exited ? "exit status " : "ended by signal ") << r.status
                     << "\nstandard output: " << r.out << "\nstandard error: " << r.err;
  return sound;
}

inline Memory_Edge_Counts Sweep_Memory_Edge(const std::vector<std::string>& argv,
                                            const std::string& input, const std::string& want_out,
                                            Memory_Limit limit) {
  constexpr long kStep_Kib = 4;                // a page
  constexpr long kMost_Kib = 1024 * 1024;      // surely enough for the usual run
  constexpr long kMost_Steps = 16 * 1024 / 4;  // the band swept is at most 16 MiB wide
  constexpr int kSteps_Beyond = 16;            // runs checked above the first usual one
  Memory_Edge_Counts counts;
  bool usual = false;
  if (!Expect_Edge_Run(Run_Under_Limit(argv, input, limit, kMost_Kib), want_out, counts, usual) ||
      !usual) {
    ADD_FAILURE() << "the program does not run as usual under " << Limit_Name(limit) << " "
                  << kMost_Kib;
    return counts;
  }
  // The lowest limit at which the program runs: it never runs at `low`, it runs at `high`.
  long low = 0, high = kMost_Kib;
  while (high - low > kStep_Kib) {
    const long middle = (low + high) / 2;
    (Never_Ran(Run_Under_Limit(argv, input, limit, middle)) ? low : high) = middle;
  }
  counts.lowest_kib = high;
  int beyond = 0;
  for (long step = 0; step < kMost_Steps && beyond < kSteps_Beyond; ++step) {
    const long kib = high + step * kStep_Kib;
    SCOPED_TRACE(std::string(Limit_Name(limit)) + " " + std::to_string(kib));
    if (!Expect_Edge_Run(Run_Under_Limit(argv, input, limit, kib), want_out, counts, usual)) break;
    if (usual && counts.usual_kib == 0) counts.usual_kib = kib;
    if (counts.usual_kib != 0) ++beyond;
  }
  EXPECT_NE(counts.usual_kib, 0) << "no usual run within " << kMost_Steps * kStep_Kib
                                 << " KiB above the lowest limit " << high;
  std::printf(
      "%s: runs from %ld KiB, as usual from %ld KiB; %d runs, %d reports, %d loader "
      "failures\n",
      Limit_Name(limit), counts.lowest_kib, counts.usual_kib, counts.runs, counts.reports,
      counts.loader_failures);
  return counts;
}

}  // namespace test_support

#endif  // TESTING_MEMORY_EDGE_H_
