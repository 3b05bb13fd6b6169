// Write_Recorder, for tests: a descriptor on which every write arrives as one record, so that a
// test sees each write the code under test made, with its exact bytes.
#ifndef TEXTIO_TEST_WRITE_RECORDER_TESTING_H_
#define TEXTIO_TEST_WRITE_RECORDER_TESTING_H_

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rendezvous::textio::testing {

// A connected SOCK_SEQPACKET pair: Fd() is the end to write to.
class Write_Recorder {
 public:
  Write_Recorder() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    write_end_ = fds[0];
    read_end_ = fds[1];
  }
  ~Write_Recorder() {
    ::close(write_end_);
    ::close(read_end_);
  }
  Write_Recorder(const Write_Recorder&) = delete;
  Write_Recorder& operator=(const Write_Recorder&) = delete;

  int Fd() const { return write_end_; }

  // Every write made since the last call, one string per write.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(read_end_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      writes.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return writes;
  }

 private:
  int write_end_ = -1;
  int read_end_ = -1;
};

}  // namespace rendezvous::textio::testing

#endif  // TEXTIO_TEST_WRITE_RECORDER_TESTING_H_
