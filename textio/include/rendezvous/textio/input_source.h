// Where the bytes of an input come from, read so that no more is taken from the operating system
// than byte-by-byte reading would have taken by the time the process ends.
//
// Offers Input_Source: a window [begin, end) of bytes read from the input and not yet taken by
// the reader, a Refill that waits for at least one more byte, and Release, which puts the input
// back at the first byte the reader has not taken. Four kinds:
//   Text          a copy of a text in memory; its end is the end of the input.
//   Regular_File  read ahead in large blocks with pread; the descriptor's offset is left alone
//                 until Release seeks it to the first byte not taken.
//   Pipe          (pipes and FIFOs) tee(2) copies what the pipe holds into a private pipe, without
//                 taking it; the reader works on the copy; the bytes it has taken are drained
//                 from the descriptor (spliced to /dev/null, or read where that fails), exactly
//                 that many, once half a block has been taken, when the window is used up, and
//                 on Release. Both pipes are enlarged towards kBlock (F_SETPIPE_SZ; a refusal
//                 leaves the size as it was): this changes no byte of what is taken.
//   Byte_By_Byte  terminals and everything else: one read(2) of one byte per Refill.
// A Refill never asks for more than what is available: a block read returns what the input holds
// now (a pipe or a terminal answers with what has been written or typed), so a prompt is answered
// line by line. A descriptor left non-blocking is waited for with poll(2) like a blocking one.
//
// What counts as taken. The reader publishes what it has taken at the end of each Get, and every
// Refill counts the whole window before it as taken: a Refill is only asked for once the window
// is used up. So a Release during a Get finds the input at most one window behind the reader,
// never ahead of it, and never where a Get began that has since used up windows (a long run of
// blanks).
//
// Storage. The window's storage is taken when the source is made, sized for its kind: kFile_Block
// for a regular file, kBlock for a pipe, one byte otherwise; STORAGE_ERROR when it cannot be had.
//
// Lifetime: the source does not own the descriptor. Threads: one reader thread calls everything
// except Release; Release may also run in a signal handler on any thread, while the reader runs,
// or once the reader has stopped.
// Memory ordering: `published_` and `drained_` are lock-free atomics so that Release, run from a
// signal handler, sees whole values; relaxed suffices: a Release that sees an older position
// gives back from a point the reader had reached, and nothing else is read through them. The Pipe
// kind claims what it drains by compare-and-swap on `drained_` before reading it, with all
// signals blocked on the reader's thread meanwhile, so a drain and a Release never read the same
// bytes twice.
#ifndef RENDEZVOUS_TEXTIO_INPUT_SOURCE_H_
#define RENDEZVOUS_TEXTIO_INPUT_SOURCE_H_

#include "rendezvous/errors/export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

class Input_Source {
 public:
  enum class Kind_Enum : std::uint8_t { Text, Regular_File, Pipe, Byte_By_Byte };

  // The window's size. A regular file is read kFile_Block bytes at a time (a window that stays
  // in the core's cache while it is parsed); a pipe gets up to kBlock per tee, with its capacity
  // raised towards kBlock where the system allows, so that the writer stays ahead of the reader.
  static constexpr std::size_t kBlock = 1024 * 1024;
  static constexpr std::size_t kFile_Block = 64 * 1024;

  // A copy of `text`.
  explicit Input_Source(std::string_view text);
  // The descriptor `fd`, classified by fstat. `buffer` (kBlock bytes) is used when not null,
  // else the window's storage is allocated here: errors::Storage_Error when there is none.
  Input_Source(int fd, unsigned char* buffer);
  ~Input_Source();
  Input_Source(const Input_Source&) = delete;
  Input_Source& operator=(const Input_Source&) = delete;

  Kind_Enum Kind() const { return kind_; }

  // The window: bytes read and not yet taken. The reader advances `begin` as it takes bytes.
  const unsigned char* begin;
  const unsigned char* end;

  // Requires begin == end. Counts the whole window as taken, then waits until at least one byte
  // can be had; returns the number of bytes now in the window, 0 at the end of the input, or -1
  // with errno set when the operating system refuses the read (EINTR is retried, EAGAIN waited
  // out).
  long Refill() noexcept;

  // Makes the bytes before `begin` count as taken, for Release and Bytes_Taken.
  // For a pipe, once half a block has been taken and not yet drained, drains it now: the writer
  // can then refill the pipe while the rest of the window is read, and the next tee finds more.
  void Publish() noexcept {
    const std::int64_t taken = window_pos_ + (begin - buffer_);
    published_.store(taken, std::memory_order_relaxed);
    if (kind_ == Kind_Enum::Pipe &&
        taken - drained_.load(std::memory_order_relaxed) >= std::int64_t{kBlock / 2})
      Drain_Up_To(taken);
  }

  // Puts the input back at the first byte not taken as of the last Publish. Idempotent and
  // async-signal-safe. Reading may go on afterwards.
  void Release() noexcept;

  // A terminal whose last byte read is not a line end: reads and drops the bytes already typed
  // up to and including the next line end, without waiting for more, at most kMax_Typed_Line of
  // them. Nothing for any other kind or descriptor. The window is left as it is.
  void Discard_Rest_Of_Typed_Line() noexcept;
  static constexpr int kMax_Typed_Line = 4096;  // a terminal's line in canonical mode

  // Bytes taken as of the last Publish, counted from where this source started.
  std::uint64_t Bytes_Taken() const noexcept {
    return static_cast<std::uint64_t>(published_.load(std::memory_order_relaxed) - start_);
  }

 private:
  long Refill_File() noexcept;
  long Refill_Pipe() noexcept;
  long Refill_Byte() noexcept;
  std::int64_t Claim(std::int64_t position) noexcept;
  bool Drain(std::int64_t count) noexcept;
  bool Drain_Up_To(std::int64_t position) noexcept;
  void Enlarge_Pipes() noexcept;

  Kind_Enum kind_;
  int fd_ = -1;
  int private_read_ = -1;  // the private pipe of the Pipe kind
  int private_write_ = -1;
  int null_ = -1;  // the Pipe kind: /dev/null, where drained bytes are spliced
  unsigned char* buffer_;
  std::unique_ptr<unsigned char[]> owned_;
  std::int64_t start_ = 0;                  // stream position where this source started
  std::int64_t window_pos_ = 0;             // stream position of buffer_[0]
  std::atomic<std::int64_t> published_{0};  // stream position of the first byte not taken
  std::atomic<std::int64_t> drained_{0};    // Pipe: stream position up to which fd_ is claimed
};

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_INPUT_SOURCE_H_
