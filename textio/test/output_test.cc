/*
 * Checks which bytes Output_File writes, how it splits them into writes, how its column, line and
 * page counts move, and which error a refused write becomes. Output goes to one of three places: a
 * Write_Recorder that keeps each write as its own record, a real descriptor that refuses or delays
 * writes, or Scripted_Write, which is passed to the constructor in place of the system call. The
 * scripted tests share the global script pointer, so each one sets it to a live Script before the
 * file writes and clears it before that Script is destroyed.
 */
#include "rendezvous/textio/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/put.h"
#include "textio/test/write_recorder_testing.h"

namespace rendezvous::textio {
namespace {

using testing::Write_Recorder;
using Strings = std::vector<std::string>;

// One table row. want_writes holds one string per write, so {"abc", "\r\n"} and {"abc\r\n"} are
// different expectations. run is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct Output_Case {
  const char* name;
  void (*run)(Output_File&);
  Strings want_writes;
  std::int64_t want_col, want_line, want_page;
};

const Output_Case kOutputCases[] = {
    // Lines: the text in one write, then CR LF in another.
    {"Put_Line abc", [](Output_File& f) { f.Put_Line("abc"); }, {"abc", "\r\n"}, 1, 2, 1},
    {"Put_Line empty", [](Output_File& f) { f.Put_Line(""); }, {"\r\n"}, 1, 2, 1},
    {"Put_Line with LF inside",
     [](Output_File& f) { f.Put_Line("a\nb"); },
     {"a\nb", "\r\n"},
     1,
     2,
     1},
    {"New_Line 1", [](Output_File& f) { f.New_Line(); }, {"\r\n"}, 1, 2, 1},
    {"New_Line 3", [](Output_File& f) { f.New_Line(3); }, {"\r\n", "\r\n", "\r\n"}, 1, 4, 1},

    // Characters.
    {"Put A", [](Output_File& f) { f.Put('A'); }, {"A"}, 2, 1, 1},
    {"Put A B",
     [](Output_File& f) {
       f.Put('A');
       f.Put('B');
     },
     {"A", "B"},
     3,
     1,
     1},
    {"Put byte 233", [](Output_File& f) { f.Put('\xE9'); }, {"\xE9"}, 2, 1, 1},
    {"Put NUL", [](Output_File& f) { f.Put('\0'); }, {std::string(1, '\0')}, 2, 1, 1},
    {"Put LF", [](Output_File& f) { f.Put('\n'); }, {"\r\n"}, 1, 2, 1},
    {"Put CR", [](Output_File& f) { f.Put('\r'); }, {}, 2, 1, 1},
    {"Put x CR y",
     [](Output_File& f) {
       f.Put('x');
       // CR reaches no write yet still counts as a column: 1 becomes 2 after x, 3 after CR and 4
       // after y.
       f.Put('\r');
       f.Put('y');
     },
     {"x", "y"},
     4,
     1,
     1},

    // Page terminators: CR LF first when the column is not 1 or the line is 1.
    {"FF on line 1 column 1", [](Output_File& f) { f.Put('\f'); }, {"\r\n", "\f"}, 1, 1, 2},
    {"FF after a character",
     [](Output_File& f) {
       f.New_Line();
       // This moves the column to 2, so the form feed has to end the line first, which gives the
       // second CR LF.
       f.Put('A');
       f.Put('\f');
     },
     {"\r\n", "A", "\r\n", "\f"},
     1,
     1,
     2},
    {"FF at the start of line 2",
     [](Output_File& f) {
       f.New_Line();
       f.Put('\f');
     },
     {"\r\n", "\f"},
     1,
     1,
     2},
    {"FF FF",
     [](Output_File& f) {
       f.Put('\f');
       f.Put('\f');
     },
     {"\r\n", "\f", "\r\n", "\f"},
     1,
     1,
     3},
    {"line after FF",
     [](Output_File& f) {
       f.Put('\f');
       f.Put_Line("p2");
     },
     {"\r\n", "\f", "p2", "\r\n"},
     1,
     2,
     2},

    // Reals: one write of the image; the column moves by its length.
    {"Put real", [](Output_File& f) { f.Put(17.0, 2, 5, 3); }, {" 1.70000E+01"}, 13, 1, 1},
    {"Put real then line end",
     [](Output_File& f) {
       // The minus sign takes the place of the leading blank, so this image is 12 characters long,
       // like the one for 17.0; New_Line then brings the column back from 13 to 1.
       f.Put(-0.5, 2, 5, 3);
       f.New_Line();
     },
     {"-5.00000E-01", "\r\n"},
     1,
     2,
     1},
};

TEST(Output_File, WritesAndCounts) {
  for (const Output_Case& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    // A new recorder and file for each row, so the counts start afresh and no record carries over
    // from the row before.
    Write_Recorder recorder;
    Output_File file(recorder.Fd());
    c.run(file);
    EXPECT_EQ(recorder.Writes(), c.want_writes);
    EXPECT_EQ(file.Col(), c.want_col);
    EXPECT_EQ(file.Line(), c.want_line);
    EXPECT_EQ(file.Page(), c.want_page);
  }
}

TEST(Output_File, StandardOutputOperationsWriteToDescriptorOne) {
  Write_Recorder recorder;
  // Text still buffered in stdio would otherwise be flushed to descriptor 1 during the redirection
  // and show up among the recorded writes.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(recorder.Fd(), STDOUT_FILENO), STDOUT_FILENO);
  Put_Line("abc");
  Put('A');
  Put(1.0f);
  New_Line();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Checked only after descriptor 1 is restored, so that a failure message goes to the real
  // standard output and not into the recorder.
  EXPECT_EQ(recorder.Writes(), (Strings{"abc", "\r\n", "A", " 1.00000E+00", "\r\n"}));
  EXPECT_EQ(Standard_Output().Fd(), STDOUT_FILENO);
  EXPECT_EQ(Standard_Error().Fd(), STDERR_FILENO);
}

// ---- Refused writes ---------------------------------------------------------------------------

class Refused_Write : public ::testing::Test {
 protected:
  // By default SIGPIPE would end the process before write could return EPIPE. The setting is
  // process-wide and is not undone here.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

// Every write to /dev/full fails with ENOSPC, so each operation meets the refusal on its first
// write.
TEST_F(Refused_Write, FullDeviceIsDeviceError) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  Output_File file(fd);
  EXPECT_THROW(file.Put('A'), errors::Device_Error);
  EXPECT_THROW(file.Put_Line("abc"), errors::Device_Error);
  EXPECT_THROW(file.New_Line(), errors::Device_Error);
  EXPECT_THROW(file.Put(1.0, 2, 5, 3), errors::Device_Error);
  EXPECT_EQ(file.Col(), 1);  // no failing operation advanced the counts
  EXPECT_EQ(file.Line(), 1);
  ::close(fd);
}

TEST_F(Refused_Write, PipeWithoutReaderIsUseError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Output_File file(fds[1]);
  try {
    file.Put_Line("abc");
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and fails the test too.
    ADD_FAILURE() << "Put_Line on a pipe without reader returned";
  } catch (const errors::Use_Error& e) {
    EXPECT_FALSE(e.Has_Message());  // the report shows no message line for it
  }
  ::close(fds[1]);
}

TEST_F(Refused_Write, DescriptorNotOpenForWritingIsUseError) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  Output_File read_only(fd);
  EXPECT_THROW(read_only.Put('A'), errors::Use_Error);
  ::close(fd);
  Output_File closed(fd);  // EBADF now
  EXPECT_THROW(closed.Put('A'), errors::Use_Error);
}

TEST_F(Refused_Write, FileNotOpenIsStatusErrorAndWritesNothing) {
  // A real write to descriptor -1 would fail with EBADF, which maps to Use_Error; Status_Error
  // therefore shows that the open check comes first.
  Output_File file(-1);
  EXPECT_FALSE(file.Is_Open());
  EXPECT_THROW(file.Put_Line("abc"), errors::Status_Error);
  EXPECT_THROW(file.New_Line(), errors::Status_Error);
  EXPECT_THROW(file.Put('A'), errors::Status_Error);
  EXPECT_THROW(file.Put(1.0, 2, 5, 3), errors::Status_Error);
}

TEST_F(Refused_Write, ArgumentsOutOfRangeAreConstraintErrorAndWriteNothing) {
  Write_Recorder recorder;
  Output_File file(recorder.Fd());
  EXPECT_THROW(file.New_Line(0), errors::Constraint_Error);
  EXPECT_THROW(file.New_Line(-1), errors::Constraint_Error);
  EXPECT_THROW(file.Put(1.0, -1, 5, 3), errors::Constraint_Error);
  EXPECT_THROW(file.Put(1.0, 2, 256, 3), errors::Constraint_Error);
  EXPECT_THROW(file.Put(1.0, 2, 5, 256), errors::Constraint_Error);
  // No record at all means the arguments were checked before the first byte went out.
  EXPECT_TRUE(recorder.Writes().empty());
  EXPECT_EQ(file.Col(), 1);
}

// ---- Partial writes, EINTR, EAGAIN (a scripted system call) -------------------------------------

// Each step is what one call of the scripted write does: take up to `take` bytes, or fail with
// `error` when take is negative.
struct Step {
  int take;
  int error;
};

// next indexes the step for the coming call. calls also counts the calls made after the steps run
// out, and taken joins all accepted bytes without marking where one write ended.
struct Script {
  explicit Script(std::vector<Step> s) : steps(std::move(s)) {}
  std::vector<Step> steps;
  std::size_t next = 0;
  std::string taken;
  int calls = 0;
};
// The write function receives no context argument, so the running script has to be reached through
// a global.
Script* script = nullptr;

ssize_t Scripted_Write(int, const void* data, std::size_t size) {
  ++script->calls;
  if (script->next == script->steps.size()) {  // past the script: take everything
    script->taken.append(static_cast<const char*>(data), size);
    return static_cast<ssize_t>(size);
  }
  const Step step = script->steps[script->next++];
  if (step.take < 0) {
    errno = step.error;
    return -1;
  }
  // A step may allow more than is offered, so the smaller number counts, as with a real write.
  const std::size_t n = std::min(size, static_cast<std::size_t>(step.take));
  script->taken.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

// want_calls covers the calls for the text alone; the call for CR LF is added where it is
// compared.
struct Script_Case {
  const char* name;
  std::vector<Step> steps;
  int want_calls;
};

// The text has 16 bytes. In "partial, EINTR, partial" the calls take 2, fail, take 3, and then the
// call past the script takes the remaining 11, which makes 4.
TEST(Scripted_Write, PartialWritesAndInterruptionsDeliverEveryByteOnce) {
  const Script_Case cases[] = {
      {"one call", {}, 1},
      {"one byte at a time", {{1, 0}, {1, 0}, {1, 0}, {1, 0}}, 5},
      {"EINTR before anything", {{-1, EINTR}, {-1, EINTR}}, 3},
      {"partial, EINTR, partial", {{2, 0}, {-1, EINTR}, {3, 0}}, 4},
      {"EAGAIN waits and retries", {{-1, EAGAIN}, {4, 0}, {-1, EWOULDBLOCK}}, 4},
  };
  const std::string text = "0123456789abcdef";
  for (const Script_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write_Recorder writable;  // a real descriptor for the poll after EAGAIN
    Script s{c.steps};
    script = &s;
    Output_File file(writable.Fd(), &Scripted_Write);
    file.Put_Line(text);
    EXPECT_EQ(s.taken, text + "\r\n");
    EXPECT_EQ(s.calls, c.want_calls + 1);  // + 1 for CR LF
    EXPECT_EQ(file.Line(), 2);
    script = nullptr;
  }
}

TEST(Scripted_Write, FailureAfterPartialWriteRaisesAndKeepsTheTakenBytes) {
  Script s{{{3, 0}, {-1, ENOSPC}}};
  script = &s;
  // The scripted function ignores the descriptor, so the number need not be open; no step here
  // returns EAGAIN, so nothing polls it.
  Output_File file(1000, &Scripted_Write);
  EXPECT_THROW(file.Put_Line("abcdef"), errors::Device_Error);
  EXPECT_EQ(s.taken, "abc");
  // Three bytes went out, but the column moves only once the whole text has been written.
  EXPECT_EQ(file.Col(), 1);
  script = nullptr;
}

// The five bytes of the text are accepted in full, so the column goes from 1 to 6; the refused CR
// LF leaves the line at 1.
TEST(Scripted_Write, LineTerminatorRefusedAfterTheTextAdvancesOnlyTheColumn) {
  Script s{{{5, 0}, {-1, EIO}}};
  script = &s;
  Output_File file(1000, &Scripted_Write);
  EXPECT_THROW(file.Put_Line("hello"), errors::Device_Error);
  EXPECT_EQ(s.taken, "hello");
  EXPECT_EQ(file.Col(), 6);
  EXPECT_EQ(file.Line(), 1);
  script = nullptr;
}

TEST(Scripted_Write, ErrorCodesMapToKinds) {
  struct Code_Case {
    int code;
    errors::Error_Kind want;
  };
  const Code_Case cases[] = {
      {EPIPE, errors::Error_Kind::Use_Error},        {EBADF, errors::Error_Kind::Use_Error},
      {EINVAL, errors::Error_Kind::Use_Error},       {EFBIG, errors::Error_Kind::Use_Error},
      {EACCES, errors::Error_Kind::Use_Error},       {ENOMEM, errors::Error_Kind::Storage_Error},
      {EIO, errors::Error_Kind::Device_Error},       {ENOSPC, errors::Error_Kind::Device_Error},
      {EDQUOT, errors::Error_Kind::Device_Error},    {ENXIO, errors::Error_Kind::Device_Error},
      {ETIMEDOUT, errors::Error_Kind::Device_Error},
  };
  for (const Code_Case& c : cases) {
    SCOPED_TRACE(c.code);
    Script s{{{-1, c.code}}};
    script = &s;
    Output_File file(1000, &Scripted_Write);
    // Catches the common base class so that the kind can be compared for each code, and a mismatch
    // prints the error's full name.
    try {
      file.Put('x');
      ADD_FAILURE() << "Put returned after a refused write";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Kind(), c.want) << e.Full_Name();
    }
    script = nullptr;
  }
}

TEST(Scripted_Write, WriteTakingNoByteIsDeviceErrorNotALoop) {
  Script s{{{0, 0}}};
  script = &s;
  Output_File file(1000, &Scripted_Write);
  EXPECT_THROW(file.Put('x'), errors::Device_Error);
  // A second call would run past the script and succeed, so a count of 1 shows that the zero
  // result was not retried.
  EXPECT_EQ(s.calls, 1);
  script = nullptr;
}

// A real non-blocking pipe much smaller than the text: the kernel takes part of each write and
// then refuses with EAGAIN until the reader drains it; every byte must arrive once, in order.
TEST(Output_File, NonBlockingPipeSmallerThanTheTextDeliversItAll) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  const int read_flags = ::fcntl(fds[0], F_GETFL);
  // pipe2 made both ends non-blocking. The reader must block, or its first read of an empty pipe
  // would return -1 and end its loop early.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, read_flags & ~O_NONBLOCK), 0);
  std::string text(1 << 20, '\0');
  // The 26-letter cycle does not divide 4096 or 1000, so a lost or repeated block of either size
  // would shift the letters and be noticed.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string received;
  // Reading must go on in parallel, because Put_Line cannot finish until the pipe has been drained
  // many times.
  std::thread reader([&] {
    char buffer[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  Output_File file(fds[1]);
  file.Put_Line(text);
  ::close(fds[1]);
  // Closing the write end just before is what makes read return 0 and the loop stop; received is
  // safe to examine only after this join.
  reader.join();
  ::close(fds[0]);
  // Compared inside EXPECT_TRUE so that a failure reports the size and does not print a megabyte
  // of text.
  EXPECT_TRUE(received == text + "\r\n") << "received " << received.size() << " bytes";
}

}  // namespace
}  // namespace rendezvous::textio
