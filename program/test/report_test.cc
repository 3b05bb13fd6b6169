/*
 * Checks the text a program writes when an exception ends it, and the three sources of that text:
 * the exception's name, the frames from the raise point outwards, and the program's path. The
 * report tests hand Write_Report fixed values and a recorder's descriptor, then compare what
 * arrived with lists of expected lines assembled by Join. The other tests throw real exceptions,
 * walk the real stack or ask for this test's own path, so they check properties where exact values
 * vary from run to run. The frame tests share one global buffer and its count, so each makes its
 * call before it looks at them.
 */
#include "rendezvous/program/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "textio/test/write_recorder_testing.h"

namespace rendezvous::program {
namespace {

using Strings = std::vector<std::string>;
using textio::testing::Write_Recorder;

const Strings kHead = {
    "Program terminated by an exception propagated out of the main subprogram.\r\n"};
const Strings kTail = {"\r\n", "End of propagation.\r\n", "Program aborted.\r\n"};

// One element stands for one expected write. Joining keeps the elements apart and in order, so
// comparing with the recorder checks where each write ends as well as the text.
Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The blank line that ends the executable's part belongs to this group, so the group accounts for
// three writes.
const Strings kFrame_Header = {"\r\n", "  EIP         EBP\r\n", "--------    --------\r\n"};

struct Report_Case {
  const char* name;
  errors::Error error;
  Strings want_middle;  // the lines between the first and "Executable name:"
};

// Longer than the 200 characters a report keeps, so the cut is visible. It must stay above
// kReportCases, whose initialiser reads it: globals of one file are initialised in order of
// definition.
const std::string kLong(300, 'm');

const Report_Case kReportCases[] = {
    {"predefined kind, no message",
     errors::Constraint_Error(),
     {"Exception raised : CONSTRAINT_ERROR\r\n"}},
    {"input-output kind carries its unit's dotted name",
     errors::Data_Error(),
     {"Exception raised : TEXTIO.IO_ERRORS.DATA_ERROR\r\n"}},
    {"message",
     errors::Tasking_Error("no such task"),
     {"Exception raised : TASKING_ERROR\r\n", "Exception message : no such task\r\n"}},
    {"message cut to 200 characters",
     errors::Program_Error(kLong),
     {"Exception raised : PROGRAM_ERROR\r\n",
      "Exception message : " + std::string(200, 'm') + "\r\n"}},
    {"reason without message",
     errors::Constraint_Error({}, errors::Reason_Enum::Range),
     {"Exception raised : CONSTRAINT_ERROR\r\n", "Exception message : range error\r\n"}},
    {"message wins over reason",
     errors::Constraint_Error("index 0", errors::Reason_Enum::Range),
     {"Exception raised : CONSTRAINT_ERROR\r\n", "Exception message : index 0\r\n"}},
    {"reason of a finalisation",
     errors::Program_Error({}, errors::Reason_Enum::Error_In_Finalisation),
     {"Exception raised : PROGRAM_ERROR\r\n",
      "Exception message : unhandled exception in finalization subprogram\r\n"}},
};

TEST(Write_Report, LinesOneWriteEach) {
  // One address on each side of the eight-digit minimum: 0x401a2b has six digits and gains two
  // zeros, 0x55d0c1a2b3c4 has twelve and is printed whole.
  const Report_Frame frames[] = {{0x401a2b, 0x7ffc0010}, {0x55d0c1a2b3c4, 0x7ffe12345678}};
  const Strings frame_lines = {"00401a2b    7ffc0010\r\n", "55d0c1a2b3c4    7ffe12345678\r\n"};
  for (const Report_Case& c : kReportCases) {
    SCOPED_TRACE(c.name);
    Write_Recorder recorder;
    Write_Report(recorder.Fd(), &c.error, "/opt/bin/kvoren", frames, false);
    EXPECT_EQ(recorder.Writes(), Join({kHead,
                                       c.want_middle,
                                       {"Executable name:   /opt/bin/kvoren\r\n"},
                                       kFrame_Header,
                                       frame_lines,
                                       kTail}));
  }
}

// A null error still gives an "Exception raised" line but no message line. With no frames, the
// tail follows the column header directly.
TEST(Write_Report, ErrorWithoutNameIsQuestionMark) {
  Write_Recorder recorder;
  Write_Report(recorder.Fd(), nullptr, "/x", {}, false);
  EXPECT_EQ(recorder.Writes(), Join({kHead,
                                     {"Exception raised : ?\r\n"},
                                     {"Executable name:   /x\r\n"},
                                     kFrame_Header,
                                     kTail}));
}

TEST(Write_Report, PaddedFrameHeaderIs55Characters) {
  Write_Recorder recorder;
  const errors::Error error = errors::Constraint_Error();
  Write_Report(recorder.Fd(), &error, "/x", {}, true);
  const Strings writes = recorder.Writes();
  // Nine writes: the first line, the exception, the executable, three for the frame header and
  // three for the tail. This puts the column titles at index 4 and the dashes at 5, and the check
  // keeps both indexes in range.
  ASSERT_EQ(writes.size(), 9u);
  // The width of 55 leaves out CR LF: 17 characters of titles take 38 blanks, and the 20 of the
  // dashes below take 35.
  EXPECT_EQ(writes[4], "  EIP         EBP" + std::string(55 - 17, ' ') + "\r\n");
  EXPECT_EQ(writes[5], "--------    --------" + std::string(55 - 20, ' ') + "\r\n");
}

// Each line is one write, repeated after a partial write, retried on EINTR, and retried after
// EAGAIN (a non-blocking standard error that is full) once poll says there is room: no line is
// lost or doubled. The scripted write refuses or cuts the first calls, then writes through.
int scripted_calls = 0;
ssize_t Scripted_Write(int fd, const void* data, std::size_t size) {
  // The first line alone uses up calls 0 to 4: refused, interrupted, cut, refused again, then
  // finished. Of its 75 bytes, call 2 passes 37, so call 4 must bring exactly the other 38.
  switch (scripted_calls++) {
    case 0:
      errno = EAGAIN;
      return -1;
    case 1:
      errno = EINTR;
      return -1;
    case 2:
      return ::write(fd, data, size / 2);  // a partial write
    case 3:
      errno = EWOULDBLOCK;
      return -1;
    default:
      return ::write(fd, data, size);
  }
}

TEST(Write_Report, RefusedAndPartialWritesAreRepeated) {
  Write_Recorder recorder;
  const errors::Error error = errors::Constraint_Error();
  // The counter is global, so without this reset a repeated run of the test would start past the
  // refusals and check nothing but plain writes.
  scripted_calls = 0;
  Write_Report(recorder.Fd(), &error, "/x", {}, false, &Scripted_Write);
  std::string received;
  // The cut line arrives as two writes, so the joined text is compared here and not the list of
  // writes.
  for (const std::string& write : recorder.Writes()) received += write;
  std::string want;
  for (const std::string& line : Join({kHead,
                                       {"Exception raised : CONSTRAINT_ERROR\r\n"},
                                       {"Executable name:   /x\r\n"},
                                       kFrame_Header,
                                       kTail}))
    want += line;
  EXPECT_EQ(received, want);
  EXPECT_EQ(scripted_calls, 9 + 3 + 1);  // a call per line, 3 refused calls, 1 more for the cut
}

// ---- Naming the exception ------------------------------------------------------------------

struct Named_Case {
  const char* name;
  // Throws when called, so that the exception starts inside the test's try block.
  void (*raise)();
  bool want_named;
  errors::Error_Kind want_kind;
  const char* want_message;
};

// Use_Error is expected only in the row without a name. As the test presets that kind, an error
// wrongly left untouched in a named row shows up as a wrong kind.
const Named_Case kNamedCases[] = {
    {"project error", [] { throw errors::End_Error(); }, true, errors::Error_Kind::End_Error, ""},
    {"project error with message", [] { throw errors::Data_Error("1e"); }, true,
     errors::Error_Kind::Data_Error, "1e"},
    {"out of memory", [] { throw std::bad_alloc(); }, true, errors::Error_Kind::Storage_Error, ""},
    {"other standard exception", [] { throw std::runtime_error("boom"); }, true,
     errors::Error_Kind::Program_Error, "boom"},
    {"exception of another type", [] { throw 42; }, false, errors::Error_Kind::Use_Error, ""},
};

TEST(Current_Exception_As_Error, NamesProjectAndStandardExceptions) {
  for (const Named_Case& c : kNamedCases) {
    SCOPED_TRACE(c.name);
    errors::Error out = errors::Use_Error();  // left as it is when the exception has no name
    bool named = false;
    try {
      c.raise();
    } catch (...) {
      // The call has to be made inside the handler, where the exception is still the current one.
      // Once the handler is left there is none to name.
      named = Current_Exception_As_Error(out);
    }
    EXPECT_EQ(named, c.want_named);
    EXPECT_EQ(out.Kind(), c.want_kind);
    EXPECT_EQ(out.Message(), c.want_message);
  }
}

TEST(Current_Exception_As_Error, NoExceptionHasNoName) {
  errors::Error out = errors::Use_Error();
  EXPECT_FALSE(Current_Exception_As_Error(out));
  EXPECT_EQ(out.Kind(), errors::Error_Kind::Use_Error);
}

// ---- Frames and the program file -------------------------------------------------------------

std::size_t frames_collected = 0;
// Filled by Inner and Inner_With_Stop alike. Only the first frames_collected entries belong to the
// latest call; those beyond may be left from an earlier one.
Report_Frame collected[kMax_Report_Frames];

// Must not be inlined: the tests look for a code address inside this function, which needs a frame
// of its own.
[[gnu::noinline]] void Inner() {
  frames_collected = Collect_Raise_Frames(collected, nullptr);
  asm volatile("");  // keeps the call above from being a tail call
}

[[gnu::noinline]] void Outer() {
  Inner();
  asm volatile("");
}

bool Code_Inside(std::uintptr_t code, void (*function)()) {
  const auto start = reinterpret_cast<std::uintptr_t>(function);
  // A return address lies after the call instruction, so it is strictly greater than the
  // function's start. The 512 bytes are an assumed upper bound on the size of these tiny
  // functions: a start of 0x1000 accepts 0x1001 to 0x11ff. A helper that grows past it would fail
  // the test.
  return code > start && code < start + 512;
}

TEST(Collect_Raise_Frames, WithoutAThrowStartsAtTheCallerAndGoesOutwards) {
  Outer();
  // At least Inner, Outer and the test body are on the stack. How many callers lie beyond them is
  // up to the test framework and the C library, so no exact count is possible.
  ASSERT_GE(frames_collected, 3u);
  EXPECT_TRUE(Code_Inside(collected[0].code, &Inner));
  EXPECT_TRUE(Code_Inside(collected[1].code, &Outer));
  EXPECT_LT(collected[0].frame, collected[1].frame);  // the stack grows down: outer frames higher
}

// Has to be set before Outer_With_Stop is called. Inner_With_Stop reads it from here because the
// function to stop at is defined further down.
void (*stop_at)() = nullptr;

[[gnu::noinline]] void Inner_With_Stop() {
  frames_collected = Collect_Raise_Frames(collected, reinterpret_cast<const void*>(stop_at));
  asm volatile("");
}

[[gnu::noinline]] void Outer_With_Stop() {
  Inner_With_Stop();
  asm volatile("");
}

TEST(Collect_Raise_Frames, EndsWithTheOutermostFunctionGiven) {
  stop_at = &Outer_With_Stop;
  Outer_With_Stop();
  // Exactly two: the frame of the function given is still included, while the test body that
  // called it is not.
  ASSERT_EQ(frames_collected, 2u);
  EXPECT_TRUE(Code_Inside(collected[0].code, &Inner_With_Stop));
  EXPECT_TRUE(Code_Inside(collected[1].code, &Outer_With_Stop));
}

TEST(Executable_Path, IsTheFullPathOfThisTest) {
  char path[4096];
  // The returned length sets the end of the string, so the test does not rely on a terminating
  // null in the buffer. A length of 0 gives an empty string and stops the test before front() is
  // used.
  const std::string got(path, Executable_Path(path));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), '/');
  // Ties the test to the name of its binary: building it under another name makes this fail.
  EXPECT_TRUE(got.ends_with("/report_test")) << got;
}

}  // namespace
}  // namespace rendezvous::program
