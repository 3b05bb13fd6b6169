// The byte sources behind the reader: the window, its refills and the release.
//
// Locking: none. One reader thread; a Release in a signal handler or after the reader has
// stopped reads only the lock-free atomics (input_source.h).
#include "rendezvous/textio/input_source.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "rendezvous/errors/errors.h"

namespace rendezvous::textio {

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "Release reads it in a handler");

namespace {

// Waits until `fd` has bytes to read (or its end, or an error that the next read reports).
// False, with errno set, when the wait itself fails.
bool Wait_Readable(int fd) noexcept {
  pollfd entry{fd, POLLIN, 0};
  while (poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Runs the read `call` on `fd` until it delivers or fails for good: again after EINTR, and after
// EAGAIN once `fd` is readable, so that a descriptor left non-blocking is waited for like a
// blocking one. Each pass either returns or sleeps in poll: no busy loop.
template <typename Call>
ssize_t Read_Waiting(int fd, Call call) noexcept {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait_Readable(fd)) return -1;
  }
}

// The storage of the window for a descriptor of kind `kind`: what one refill can fill.
std::size_t Window_Size(Input_Source::Kind_Enum kind) noexcept {
  switch (kind) {
    case Input_Source::Kind_Enum::Regular_File:
      return Input_Source::kFile_Block;
    case Input_Source::Kind_Enum::Pipe:
      return Input_Source::kBlock;
    default:
      return 1;
  }
}

}  // namespace

Input_Source::Input_Source(std::string_view text)
    : kind_(Kind_Enum::Text), owned_(new unsigned char[text.size() + 1]) {
  buffer_ = owned_.get();
  if (!text.empty()) std::memcpy(buffer_, text.data(), text.size());
  begin = buffer_;
  end = buffer_ + text.size();
}

Input_Source::Input_Source(int fd, unsigned char* buffer)
    : kind_(Kind_Enum::Byte_By_Byte), fd_(fd) {
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  const bool pipe = known && S_ISFIFO(st.st_mode);
  if (known && S_ISREG(st.st_mode)) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here >= 0) {
      kind_ = Kind_Enum::Regular_File;
      start_ = window_pos_ = here;
    }
  }
  if (buffer == nullptr) {
    // The largest window this descriptor may need (a pipe whose tee fails still reads into it).
    const std::size_t size = Window_Size(pipe ? Kind_Enum::Pipe : kind_);
    owned_.reset(new (std::nothrow) unsigned char[size]);
    if (!owned_) throw errors::Storage_Error();
    buffer = owned_.get();
  }
  buffer_ = buffer;
  begin = end = buffer_;
  if (pipe) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
      kind_ = Kind_Enum::Pipe;
      private_read_ = p[0];
      private_write_ = p[1];
      Enlarge_Pipes();
      null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
  }
  published_.store(start_, std::memory_order_relaxed);
  drained_.store(start_, std::memory_order_relaxed);
}

Input_Source::~Input_Source() {
  if (private_read_ >= 0) close(private_read_);
  if (private_write_ >= 0) close(private_write_);
  if (null_ >= 0) close(null_);
}

// A tee copies at most what both pipes hold, so the private pipe is made as large as the input
// pipe. Fewer, larger windows mean fewer system calls and a writer that blocks less often.
void Input_Source::Enlarge_Pipes() noexcept {
  int size = fcntl(fd_, F_GETPIPE_SZ);
  if (size < static_cast<int>(kBlock)) {
    if (fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kBlock)) >= 0) size = fcntl(fd_, F_GETPIPE_SZ);
  }
  if (size > 0) fcntl(private_write_, F_SETPIPE_SZ, size);
}

long Input_Source::Refill() noexcept {
  // Every byte of the window has been taken (begin == end), so all of them count as taken before
  // the refill, which may wait. A release while one Get skips or cuts through many windows then
  // finds the input at the end of the window last used, not where that Get began.
  published_.store(window_pos_ + (end - buffer_), std::memory_order_relaxed);
  switch (kind_) {
    case Kind_Enum::Text:
      return 0;
    case Kind_Enum::Regular_File:
      return Refill_File();
    case Kind_Enum::Pipe:
      return Refill_Pipe();
    case Kind_Enum::Byte_By_Byte:
      return Refill_Byte();
  }
  return 0;
}

long Input_Source::Refill_File() noexcept {
  const std::int64_t next = window_pos_ + (end - buffer_);
  const ssize_t n = Read_Waiting(fd_, [&] { return pread(fd_, buffer_, kFile_Block, next); });
  if (n < 0) return -1;
  window_pos_ = next;
  begin = buffer_;
  end = buffer_ + n;
  return n;
}

void Input_Source::Discard_Rest_Of_Typed_Line() noexcept {
  // The Byte_By_Byte window is the last byte read, or empty before the first read and at the end.
  if (kind_ != Kind_Enum::Byte_By_Byte || end != buffer_ + 1 || buffer_[0] == '\n' ||
      isatty(fd_) != 1)
    return;
  for (int n = 0; n < kMax_Typed_Line; ++n) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return;  // nothing more typed
    unsigned char byte;
    ssize_t got;
    while ((got = read(fd_, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || byte == '\n') return;
  }
}

long Input_Source::Refill_Byte() noexcept {
  const ssize_t n = Read_Waiting(fd_, [&] { return read(fd_, buffer_, 1); });
  if (n < 0) return -1;
  window_pos_ += end - buffer_;
  begin = buffer_;
  end = buffer_ + n;
  return n;
}

// Claims the bytes of the pipe up to stream position `position` for draining and returns how many
// the caller must now read (0 if someone has claimed them already). Claiming before reading, by
// compare-and-swap, lets a Release on another thread's signal handler and the reader's own drain
// each read a disjoint count: the total read is never more than was taken. Which of them reads
// which bytes does not matter; they are forgotten.
std::int64_t Input_Source::Claim(std::int64_t position) noexcept {
  std::int64_t drained = drained_.load(std::memory_order_relaxed);
  // relaxed: the count is the only thing shared; the bytes themselves go to no one.
  while (drained < position &&
         !drained_.compare_exchange_weak(drained, position, std::memory_order_relaxed)) {
  }
  return drained < position ? position - drained : 0;
}

// Reads exactly `count` bytes from fd_ and forgets them; they are bytes the reader has taken,
// still at the front of the pipe. Only read(2): callable from a signal handler.
bool Input_Source::Drain(std::int64_t count) noexcept {
  while (null_ >= 0 && count > 0) {  // no copy to this process; only a system call
    const ssize_t n = splice(fd_, nullptr, null_, nullptr, static_cast<std::size_t>(count), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not spliceable after all: read the rest
    count -= n;
  }
  unsigned char sink[4096];
  while (count > 0) {
    const std::size_t want = count < std::int64_t(sizeof sink) ? std::size_t(count) : sizeof sink;
    const ssize_t n = read(fd_, sink, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    count -= n;
  }
  return true;
}

// Drains the pipe up to `position` (bytes the reader has taken), with all signals blocked on this
// thread so that a handler here never finds bytes claimed and not yet read. Never waits: those
// bytes are in the pipe, copied by an earlier tee.
bool Input_Source::Drain_Up_To(std::int64_t position) noexcept {
  if (drained_.load(std::memory_order_relaxed) >= position) return true;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  const bool ok = Drain(Claim(position));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

long Input_Source::Refill_Pipe() noexcept {
  // The window is used up: every byte in it has been taken, so all of it leaves the pipe now.
  const std::int64_t window_end = window_pos_ + (end - buffer_);
  if (!Drain_Up_To(window_end)) return -1;
  window_pos_ = window_end;
  begin = end = buffer_;
  // The private pipe is empty here, so EAGAIN means that the input pipe is.
  const ssize_t n = Read_Waiting(fd_, [&] { return tee(fd_, private_write_, kBlock, 0); });
  if (n < 0 && errno == EINVAL) {  // not a pipe tee can copy from after all: read byte by byte
    kind_ = Kind_Enum::Byte_By_Byte;
    return Refill_Byte();
  }
  if (n <= 0) return n;
  for (ssize_t got = 0; got < n;) {
    const ssize_t r = read(private_read_, buffer_ + got, static_cast<std::size_t>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += r;
  }
  end = buffer_ + n;
  return n;
}

// Byte_By_Byte and Text have nothing to give back: every byte read has been taken.
void Input_Source::Release() noexcept {
  const std::int64_t taken = published_.load(std::memory_order_relaxed);
  if (kind_ == Kind_Enum::Regular_File) {
    lseek(fd_, taken, SEEK_SET);
  } else if (kind_ == Kind_Enum::Pipe) {
    Drain(Claim(taken));
  }
}

}  // namespace rendezvous::textio
