// Standard input as one run of bytes followed by NUL padding, for the fastest serial peer.
//
// Offers Padded_Input: begin() / end() are the bytes available, followed by kPadding readable NUL
// bytes, so that a lexer which stops at the first byte that cannot continue an item, and looks a
// few bytes ahead, needs no end test (fast_decimal.h, Parse_Decimal_Padded). Two ways in, chosen
// once on construction:
//   - a regular file is mapped whole, from the current position of standard input to its end,
//     into a longer reservation, so that the bytes after the file read as zero; the whole input
//     is then available at once (at_end() is true from the start);
//   - anything else (a pipe, a terminal), or a file that cannot be mapped, is read in blocks of
//     kBlock bytes into one buffer: Refill(keep) moves the unread bytes from `keep` on to the front
//     and reads more behind them.
// Refill may move the bytes: pointers into them are stale after it, except as offsets from
// begin(). The mapping and the buffer live as long as the object. One thread.
// Memory ordering: none; single-threaded.
#pragma once

#include <cstddef>
#include <memory>

namespace serial {

class Padded_Input {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kPadding = 64;

  Padded_Input();
  ~Padded_Input();
  Padded_Input(const Padded_Input&) = delete;
  Padded_Input& operator=(const Padded_Input&) = delete;

  const char* begin() const { return begin_; }
  const char* end() const { return end_; }
  // True once the bytes up to end() are all that is left of the input.
  bool at_end() const { return at_end_; }
  // True when the input ended because the system refused a read.
  bool failed() const { return failed_; }

  // Keeps [keep, end()), reads more behind it; false when nothing more came (the input ended or
  // the system refused a read). `keep` must lie in [begin(), end()], less than kBlock before end().
  bool Refill(const char* keep);

 private:
  bool Map_Regular_File();

  const char* begin_ = nullptr;
  char* end_ = nullptr;
  bool at_end_ = false;
  bool failed_ = false;
  void* mapping_ = nullptr;  // the reservation of a mapped file, or nullptr
  std::size_t mapping_size_ = 0;
  std::unique_ptr<char[]> buffer_;  // kBlock bytes and the padding, when reading in blocks
};

}  // namespace serial
