// The report writer and the frame walk behind it.
//
// Locking: none; everything lives on the reporting thread's stack.
#include "rendezvous/program/report.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/auxv.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace rendezvous::program {
namespace {

constexpr std::string_view kLine_End = "\r\n";

struct Report_Sink {
  int fd;
  Report_Write_Function write;
};

// One line of the report, assembled in place and handed to the operating system in one write.
// Text beyond the capacity is cut (only a path longer than the file system allows could need it).
class Report_Line {
 public:
  Report_Line& operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof text_ - kLine_End.size() - length_);
    std::memcpy(text_ + length_, text.data(), n);
    length_ += n;
    return *this;
  }

  // Appends spaces until the line is `width` characters long.
  Report_Line& Pad_To(std::size_t width) {
    while (length_ < width && length_ < sizeof text_ - kLine_End.size()) text_[length_++] = ' ';
    return *this;
  }

  // Appends `value` as at least 8 lower-case hexadecimal digits.
  Report_Line& Hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    while (count < 8) digits[count++] = '0';
    while (count > 0) {
      const char digit = digits[--count];
      *this << std::string_view(&digit, 1);
    }
    return *this;
  }

  // Ends the line with CR LF and writes it to `fd` in one write (repeated for the rest after a
  // partial write, retried on EINTR, and after EAGAIN once the descriptor is writable); a
  // refused write is dropped.
  void Write_To(const Report_Sink& sink) {
    std::memcpy(text_ + length_, kLine_End.data(), kLine_End.size());
    const char* p = text_;
    std::size_t left = length_ + kLine_End.size();
    while (left > 0) {
      const ssize_t n = sink.write(sink.fd, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd entry{sink.fd, POLLOUT, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return;
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }

 private:
  char text_[4096 + 64];
  std::size_t length_ = 0;
};

// One frame as the unwinder sees it, with the start of the function its code belongs to.
struct Raw_Frame {
  std::uintptr_t code;
  std::uintptr_t frame;
  const void* function;
};

constexpr std::size_t kMax_Raw_Frames = kMax_Report_Frames + 64;

struct Walk {
  Raw_Frame frames[kMax_Raw_Frames];
  std::size_t count = 0;
};

_Unwind_Reason_Code Visit_Frame(_Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  int before_instruction = 0;
  const std::uintptr_t code = _Unwind_GetIPInfo(context, &before_instruction);
  if (code == 0) return _URC_END_OF_STACK;
  // A return address may lie just past the end of its function (a call to a function that does
  // not return is often the last instruction), so look up the byte before it.
  const std::uintptr_t inside = before_instruction != 0 ? code : code - 1;
  walk.frames[walk.count++] = {code, _Unwind_GetCFA(context),
                               _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(inside))};
  return walk.count == kMax_Raw_Frames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// True when `frame` runs one of the functions that start an exception on its way: the throw, the
// rethrow, or the rethrow of a saved exception.
bool Is_Throw_Frame(const Raw_Frame& frame) {
  const void* const throwers[] = {
      reinterpret_cast<const void*>(&__cxxabiv1::__cxa_throw),
      reinterpret_cast<const void*>(&__cxxabiv1::__cxa_rethrow),
      reinterpret_cast<const void*>(&std::rethrow_exception),
  };
  for (const void* thrower : throwers) {
    if (frame.function == thrower) return true;
  }
  // By name, for a throw function reached through an interposed copy of it.
  Dl_info info;
  if (frame.function == nullptr || ::dladdr(frame.function, &info) == 0 ||
      info.dli_sname == nullptr)
    return false;
  return std::strstr(info.dli_sname, "__cxa_throw") != nullptr ||
         std::strstr(info.dli_sname, "__cxa_rethrow") != nullptr ||
         std::strstr(info.dli_sname, "rethrow_exception") != nullptr;
}

}  // namespace

void Write_Report(int fd, const errors::Error* error, std::string_view executable,
                  std::span<const Report_Frame> frames, bool pad_frame_header,
                  Report_Write_Function write) noexcept {
  const Report_Sink sink{fd, write};
  (Report_Line() << "Program terminated by an exception propagated out of the main subprogram.")
      .Write_To(sink);
  (Report_Line() << "Exception raised : " << (error ? error->Full_Name() : "?")).Write_To(sink);
  if (error != nullptr && error->Has_Message()) {
    (Report_Line() << "Exception message : " << error->Message()).Write_To(sink);
  } else if (error != nullptr && error->Reason() != errors::Reason_Enum::None) {
    (Report_Line() << "Exception message : " << errors::Reason_Text(error->Reason()))
        .Write_To(sink);
  }
  (Report_Line() << "Executable name:   " << executable).Write_To(sink);
  Report_Line().Write_To(sink);
  const std::size_t header_width = pad_frame_header ? kPadded_Header_Width : 0;
  (Report_Line() << "  EIP         EBP").Pad_To(header_width).Write_To(sink);
  (Report_Line() << "--------    --------").Pad_To(header_width).Write_To(sink);
  for (const Report_Frame& frame : frames) {
    (Report_Line().Hex(frame.code) << "    ").Hex(frame.frame).Write_To(sink);
  }
  Report_Line().Write_To(sink);
  (Report_Line() << "End of propagation.").Write_To(sink);
  (Report_Line() << "Program aborted.").Write_To(sink);
}

std::size_t Collect_Raise_Frames(std::span<Report_Frame> out, const void* outermost) noexcept {
  Walk walk;
  _Unwind_Backtrace(&Visit_Frame, &walk);
  // Frame 0 is this function; without a throw in progress, start at its caller.
  std::size_t first = std::min<std::size_t>(1, walk.count);
  for (std::size_t i = 1; i < walk.count; ++i) {
    if (Is_Throw_Frame(walk.frames[i])) {
      // An interposed throw function calls the real one: skip the whole run of them.
      while (i + 1 < walk.count && Is_Throw_Frame(walk.frames[i + 1])) ++i;
      first = i + 1;
      break;
    }
  }
  std::size_t n = 0;
  for (std::size_t i = first; i < walk.count && n < out.size(); ++i) {
    out[n++] = {walk.frames[i].code, walk.frames[i].frame};
    if (outermost != nullptr && walk.frames[i].function == outermost) break;
  }
  return n;
}

bool Current_Exception_As_Error(errors::Error& out) noexcept {
  if (!std::current_exception()) return false;
  try {
    throw;
  } catch (const errors::Error& e) {
    out = e;
  } catch (const std::exception&) {
    out = errors::Current_Error();
  } catch (...) {
    return false;
  }
  return true;
}

std::size_t Executable_Path(std::span<char> out) noexcept {
  const ssize_t n = ::readlink("/proc/self/exe", out.data(), out.size());
  if (n > 0) return static_cast<std::size_t>(n);
  // No /proc (a mount namespace without it, a minimal container): the path the program was
  // started by, as the kernel handed it to the process (AT_EXECFN), made absolute.
  const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started_as == nullptr) return 0;
  std::string_view path(started_as);
  std::size_t length = 0;
  if (!path.starts_with('/')) {
    if (::getcwd(out.data(), out.size()) == nullptr) return 0;
    length = std::strlen(out.data());
    if (length == 0 || out[length - 1] != '/') {
      if (length == out.size()) return 0;
      out[length++] = '/';
    }
    while (path.starts_with("./")) path.remove_prefix(2);
  }
  const std::size_t n_copied = std::min(path.size(), out.size() - length);
  std::memcpy(out.data() + length, path.data(), n_copied);
  return length + n_copied;
}

}  // namespace rendezvous::program
