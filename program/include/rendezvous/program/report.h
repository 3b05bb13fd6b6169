// The report of an error that left the main procedure, and the pieces it is made of.
//
// Defines `Write_Report`, which writes the eleven-part report to a descriptor, and what it is
// fed with: `Collect_Raise_Frames` (the chain of calls from the raise point outwards, walked from
// a terminate handler while the raising frames are still on the stack), `Current_Exception_As_
// Error` (the exception being handled, as a rendezvous::errors::Error) and `Executable_Path`.
//
// The report, every line ending with CR LF:
//   Program terminated by an exception propagated out of the main subprogram.
//   Exception raised : <full upper-case name, or ? when the error has no name>
//   Exception message : <message, or the reason's text>      only when there is one of them
//   Executable name:   <full path of the running program file>
//   <empty>
//     EIP         EBP                                         padded to 55 characters when asked
//   --------    --------                                      padded to 55 characters when asked
//   <code address>    <frame address>                         one per frame, hexadecimal
//   <empty>
//   End of propagation.
//   Program aborted.
// The frame lines name, for each frame from the raise point outwards, the return address into
// the frame's code and the frame's canonical frame address (the stack pointer before the call
// into it), each as at least 8 lower-case hexadecimal digits.
//
// The writer is its own: no buffer, each line handed to the operating system by its own write
// (retried on EINTR and after a partial write); a refused write is dropped, since there is
// nowhere left to tell. Nothing here allocates, so a report can be made after
// std::bad_alloc.
//
// Threads: call from the thread whose error is reported; nothing is shared.
// Memory ordering: none.
#ifndef RENDEZVOUS_PROGRAM_REPORT_H_
#define RENDEZVOUS_PROGRAM_REPORT_H_

#include "rendezvous/errors/export.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rendezvous/errors/errors.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::program {

struct Report_Frame {
  std::uintptr_t code;   // return address into the frame's function
  std::uintptr_t frame;  // canonical frame address
};

inline constexpr std::size_t kMax_Report_Frames = 256;
inline constexpr std::size_t kPadded_Header_Width = 55;

// The system call that hands a line to the operating system; tests substitute a scripted one.
using Report_Write_Function = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes the report to `fd`. `error` null means an error with no name: "?" and no message line.
void Write_Report(int fd, const errors::Error* error, std::string_view executable,
                  std::span<const Report_Frame> frames, bool pad_frame_header,
                  Report_Write_Function write = &::write) noexcept;

// Fills out[0 .. n) with the frames of the calling thread from the one that raised the exception
// in flight outwards (the frames of the throw machinery and of the caller of this function are
// skipped), ending with the frame of `outermost` when that function is on the stack; returns n.
// When no throw is in progress, starts at the caller of this function.
std::size_t Collect_Raise_Frames(std::span<Report_Frame> out, const void* outermost) noexcept;

// Stores the exception being handled as an Error and returns true: an errors::Error as it is,
// any std::exception as errors::Current_Error() maps it (std::bad_alloc as STORAGE_ERROR, others
// as PROGRAM_ERROR with their what() as message). Returns false, leaving `out` as it was, when
// no exception is being handled or it is of any other type (it has no name).
bool Current_Exception_As_Error(errors::Error& out) noexcept;

// Writes the full path of the running program file into `out` (no NUL) and returns its length,
// or 0 when the operating system does not tell. From /proc/self/exe; without /proc, the path
// the program was started by (the auxiliary vector's AT_EXECFN), prefixed with the working
// directory when it is relative.
std::size_t Executable_Path(std::span<char> out) noexcept;

}  // namespace rendezvous::program

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_PROGRAM_REPORT_H_
