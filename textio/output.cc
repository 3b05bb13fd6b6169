// Output_File and the operations on current output: each piece straight to the operating system.
//
// Locking: none. A file belongs to one thread at a time; no lock is held across the writes.
#include "rendezvous/textio/output.h"

#include <poll.h>

#include <cerrno>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/put.h"
#include "rendezvous/textio/real_image.h"

namespace rendezvous::textio {
namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kFf = 12;
constexpr char kLine_Terminator[2] = {kCr, kLf};

constinit Output_File standard_output(STDOUT_FILENO);
constinit Output_File standard_error(STDERR_FILENO);

// Raises the error kind that a refused write with error code `code` stands for.
[[noreturn]] void Raise_Write_Error(int code) {
  switch (code) {
    case EPIPE:
    case EBADF:
    case EINVAL:
    case EFBIG:
    case EPERM:
    case EACCES:
    case EROFS:
    case EISDIR:
    case EFAULT:
    case EDESTADDRREQ:
    case ENOTCONN:
    case ECONNRESET:
    case EMSGSIZE:
      throw errors::Use_Error();
    case ENOMEM:
    case ENOBUFS:
      throw errors::Storage_Error();
    default:
      throw errors::Device_Error();
  }
}

// Waits until `fd` can take bytes; a descriptor in error reports its error at the next write.
void Wait_Writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) Raise_Write_Error(errno);
  }
}

}  // namespace

void Output_File::Check_Open() const {
  if (fd_ < 0) throw errors::Status_Error();
}

// Loops until every byte is taken: each pass either takes at least one byte, retries after a
// signal (EINTR), or waits for room (EAGAIN); anything else, and a write taking no byte, raises.
void Output_File::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t taken = write_(fd_, data, size);
    if (taken > 0) {
      data += taken;
      size -= static_cast<std::size_t>(taken);
    } else if (taken == 0) {
      throw errors::Device_Error();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Wait_Writable(fd_);
    } else if (errno != EINTR) {
      Raise_Write_Error(errno);
    }
  }
}

void Output_File::Line_Terminator() {
  Write(kLine_Terminator, sizeof kLine_Terminator);
  ++line_;
  col_ = 1;
}

void Output_File::Put_Line(std::string_view item) {
  Check_Open();
  Write(item.data(), item.size());
  col_ += static_cast<std::int64_t>(item.size());
  Line_Terminator();
}

void Output_File::New_Line(int spacing) {
  Check_Open();
  if (spacing < 1) throw errors::Constraint_Error();
  for (int i = 0; i < spacing; ++i) Line_Terminator();
}

void Output_File::Put(char item) {
  Check_Open();
  switch (item) {
    case kLf:
      Line_Terminator();
      return;
    case kFf:
      if (col_ != 1 || line_ == 1) Line_Terminator();
      Write(&item, 1);
      ++page_;
      line_ = 1;
      col_ = 1;
      return;
    case kCr:
      ++col_;
      return;
    default:
      Write(&item, 1);
      ++col_;
  }
}

void Output_File::Put(double item, int fore, int aft, int exp) {
  Check_Open();
  const auto in_field = [](int n) { return n >= 0 && n <= kMax_Field; };
  if (!in_field(fore) || !in_field(aft) || !in_field(exp)) throw errors::Constraint_Error();
  char image[kMax_Image];
  const std::size_t length = Real_Image(item, fore, aft, exp, image);
  Write(image, length);
  col_ += static_cast<std::int64_t>(length);
}

Output_File& Standard_Output() noexcept {
  return standard_output;
}
Output_File& Standard_Error() noexcept {
  return standard_error;
}

void Put_Line(std::string_view item) {
  standard_output.Put_Line(item);
}
void New_Line(int spacing) {
  standard_output.New_Line(spacing);
}
void Put(char item) {
  standard_output.Put(item);
}
void Put(double item, int fore, int aft, int exp) {
  standard_output.Put(item, fore, aft, exp);
}

}  // namespace rendezvous::textio
