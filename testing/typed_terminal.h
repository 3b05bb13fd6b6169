// A pseudo-terminal with lines already typed at it, for the tests of what a program leaves
// unread on a terminal.
//
// What it offers:
//   Typed_Terminal      opens a pseudo-terminal in canonical mode without echo and types the
//                       given text at it; Tty() is the side a program reads as its standard
//                       input; Available() is false (with Reason()) where no pseudo-terminal can
//                       be had, and the caller skips; both descriptors close with the object
//   Typed_And_Unread(tty)  what is left to read on `tty` now, taken without waiting
//
// Uses no threads; nothing blocks (the text is short enough for the terminal's input queue).
#ifndef TESTING_TYPED_TERMINAL_H_
#define TESTING_TYPED_TERMINAL_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace test_support {

class Typed_Terminal {
 public:
  explicit Typed_Terminal(const std::string& typed) {
    if (::openpty(&terminal_, &tty_, nullptr, nullptr, nullptr) != 0) {
      reason_ = std::string("no pseudo-terminal can be had here: ") + std::strerror(errno);
      return;
    }
    termios mode;
    EXPECT_EQ(::tcgetattr(tty_, &mode), 0);
    mode.c_lflag |= ICANON;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    EXPECT_EQ(::tcsetattr(tty_, TCSANOW, &mode), 0);
    EXPECT_EQ(::write(terminal_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  Typed_Terminal(const Typed_Terminal&) = delete;
  Typed_Terminal& operator=(const Typed_Terminal&) = delete;
  ~Typed_Terminal() {
    if (tty_ >= 0) ::close(tty_);
    if (terminal_ >= 0) ::close(terminal_);
  }

  bool Available() const { return tty_ >= 0; }
  const std::string& Reason() const { return reason_; }
  int Tty() const { return tty_; }

 private:
  int terminal_ = -1;
  int tty_ = -1;
  std::string reason_;
};

// What is left to read on `tty` now, taken without waiting (a line per read in canonical mode).
inline std::string Typed_And_Unread(int tty) {
  std::string rest;
  char buffer[4096];
  for (pollfd ready{tty, POLLIN, 0}; ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);) {
    const ssize_t n = ::read(tty, buffer, sizeof buffer);
    if (n <= 0) break;
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  return rest;
}

}  // namespace test_support

#endif  // TESTING_TYPED_TERMINAL_H_
