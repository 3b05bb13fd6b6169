// Fd_Write: writes a whole buffer to a file descriptor without allocating or locking, for the
// layer's reports (the task report, the finding that every task waits), which may be written
// where nothing else can be trusted.
#ifndef RENDEZVOUS_INTERNAL_FD_WRITE_H_
#define RENDEZVOUS_INTERNAL_FD_WRITE_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace rendezvous::Fd_Write {

// Writes data[0 .. size) to fd, again after a signal and after a short write. False when the
// system refuses (the rest is not written).
inline bool Write_All(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace rendezvous::Fd_Write

#endif  // RENDEZVOUS_INTERNAL_FD_WRITE_H_
