// Output_File: an unbuffered output text file on a file descriptor, with its counts.
//
// Defines `Output_File`, which writes lines, characters and real images to one file descriptor
// and keeps the file's current column, line and page (each counted from 1), and the two standard
// output files `Standard_Output()` (descriptor 1) and `Standard_Error()` (descriptor 2). The
// operations on current output (put.h) act on Standard_Output(); a test attaches an Output_File to
// a pipe, a socket or a memfd instead.
//
// Writing. Nothing is buffered: every operation hands its bytes to the operating system before it
// returns, in these writes:
//   Put_Line(S)   the bytes of S in one write (none when S is empty), then CR LF in one write;
//   New_Line(n)   n writes of CR LF;
//   Put(char)     LF: one write of CR LF; FF: CR LF first when the column is not 1 or the line is
//                 1, then one write of the byte 12; CR: no write, the column moves; any other
//                 byte: one write of that byte;
//   Put(real)     one write of the image (real_image.h).
// A line terminator is CR LF: the line goes up by 1 and the column becomes 1. A page terminator
// raises the page by 1 and resets line and column to 1. A CR or LF inside a Put_Line text is
// written as it is and not counted as a terminator.
//
// Refused writes. A write that takes only some of the bytes is repeated for the rest; EINTR is
// retried; on a non-blocking descriptor EAGAIN waits (poll) until the descriptor is writable. Any
// other refusal raises an error by the operating system's code, after which the bytes already
// taken stay written and the counts of the failing piece are not advanced:
//   USE_ERROR      EPIPE (the reader has gone; SIGPIPE is ignored by the program start-up),
//                  EBADF, EINVAL, EFBIG, EPERM, EACCES, EROFS, EISDIR, EFAULT, EDESTADDRREQ,
//                  ENOTCONN, ECONNRESET, EMSGSIZE;
//   STORAGE_ERROR  ENOMEM, ENOBUFS;
//   DEVICE_ERROR   EIO, ENOSPC, EDQUOT, ENXIO, ENODEV, a write that takes no byte at all, and
//                  every other code.
// An Output_File built without a descriptor (fd < 0) is not open: every operation raises
// STATUS_ERROR and writes nothing. Out-of-range arguments (New_Line spacing below 1, a real layout
// field outside 0 .. kMax_Field) raise CONSTRAINT_ERROR and write nothing.
//
// Lifetime and threads: an Output_File neither opens nor closes its descriptor. It takes no lock:
// one thread at a time uses a given file (in the programs, the task that runs the main
// procedure). Every operation may block in the operating system's write.
//
// Memory ordering: none; an Output_File is plain data owned by one thread at a time.
#ifndef RENDEZVOUS_TEXTIO_OUTPUT_H_
#define RENDEZVOUS_TEXTIO_OUTPUT_H_

#include "rendezvous/errors/export.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

class Output_File {
 public:
  // The system call that hands bytes to the operating system; tests substitute a scripted one.
  using Write_Function = ssize_t (*)(int fd, const void* data, std::size_t size);

  constexpr explicit Output_File(int fd, Write_Function write = &::write) noexcept
      : fd_(fd), write_(write) {}
  Output_File(const Output_File&) = delete;
  Output_File& operator=(const Output_File&) = delete;

  void Put_Line(std::string_view item);
  void New_Line(int spacing = 1);
  void Put(char item);
  void Put(double item, int fore, int aft, int exp);

  bool Is_Open() const noexcept { return fd_ >= 0; }
  int Fd() const noexcept { return fd_; }
  std::int64_t Col() const noexcept { return col_; }
  std::int64_t Line() const noexcept { return line_; }
  std::int64_t Page() const noexcept { return page_; }

 private:
  // Hands all `size` bytes to the operating system or raises (see Refused writes).
  void Write(const char* data, std::size_t size);
  // Writes CR LF, then advances the line and resets the column.
  void Line_Terminator();
  // Raises STATUS_ERROR when the file is not open.
  void Check_Open() const;

  int fd_;
  Write_Function write_;
  std::int64_t col_ = 1;
  std::int64_t line_ = 1;
  std::int64_t page_ = 1;
};

// The standard files, set up before the main procedure runs and never closed.
Output_File& Standard_Output() noexcept;
Output_File& Standard_Error() noexcept;

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_OUTPUT_H_
