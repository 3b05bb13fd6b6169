// Running a program as a child process for end-to-end tests.
//
// `Run` starts a program with the given standard input (the bytes as a regular file, or written
// through a pipe), collects all of its standard output and standard error, waits for it and returns
// both streams, its exit status and its peak resident set size. `Child` is the interactive form:
// standard input is a pipe that the test writes piece by piece, and the test reads standard output
// up to an expected text before it writes more.
//
// Both block the calling thread (poll and waitpid); neither uses threads of its own.
#ifndef TESTING_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

enum class Input_Kind {
  Regular_File,  // standard input is a temporary regular file holding the bytes
  Pipe,          // standard input is a pipe; the bytes are written, then the pipe is closed
};

struct Child_Result {
  std::string out;
  std::string err;
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // the exit status, or the signal number
  long max_rss_kib = 0;
};

// Runs argv[0] (a path) with argv and the given standard input to the end.
Child_Result Run(const std::vector<std::string>& argv, const std::string& input, Input_Kind kind);

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& bytes);
  // Reads standard output until it holds `expected` at its end or the stream ends; returns all of
  // standard output read so far.
  const std::string& Read_Until(const std::string& expected);
  // Closes standard input, reads both streams to their ends and waits for the child.
  Child_Result Finish();
  // The child's process id (-1 once Finish has waited for it).
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  Child_Result result_;
};

// The whole contents of the file at `path`; std::runtime_error when it cannot be read.
std::string Read_File(const std::string& path);

}  // namespace test_support

#endif  // TESTING_CHILD_PROCESS_H_
