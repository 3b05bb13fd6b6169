// Reading the peers' items out of a byte buffer that an input source fills, with a conversion
// function of from_chars shape. Two sources: the whole of standard input read at once, and
// standard input read in large blocks.
//
//   Source: const char* begin() / end(), the unread bytes; bool Refill(size_t keep): makes at
//           least `keep` bytes (or all that is left of the input) available from begin(), false
//           when nothing more can come; void Consume(const char* to): drops bytes before `to`.
//   Convert: std::from_chars_result (const char* first, const char* last, double& value).
//
// As the product program reads, an item ends at the first byte that cannot continue it, and the
// next item starts there ("1.0x" is the real 1.0, then the malformed "x").
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "bench/serial/serial_kvoren.h"

namespace serial {

// The longest item a reader looks at in one piece; anything longer is malformed.
inline constexpr size_t kMax_Item = 4096;

// Reads into `out` at most `n` bytes from standard input, retrying interrupted reads.
// Returns the count, 0 at the end of the input, -1 on failure.
inline ssize_t Read_Some(char* out, size_t n) {
  for (;;) {
    ssize_t got = read(STDIN_FILENO, out, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// All of standard input, read before the first item.
class Whole_Input {
 public:
  Whole_Input() {
    size_t used = 0;
    data_.resize(1 << 20);
    for (;;) {
      if (used == data_.size()) data_.resize(data_.size() * 2);
      ssize_t got = Read_Some(data_.data() + used, data_.size() - used);
      if (got <= 0) break;
      used += static_cast<size_t>(got);
    }
    pos_ = data_.data();
    end_ = data_.data() + used;
  }
  const char* begin() const { return pos_; }
  const char* end() const { return end_; }
  bool Refill(size_t) { return false; }
  void Consume(const char* to) { pos_ = to; }

 private:
  std::vector<char> data_;
  const char* pos_;
  const char* end_;
};

// Standard input read in blocks of kBlock bytes; the unread tail moves to the front on refill.
class Block_Input {
 public:
  static constexpr size_t kBlock = 1 << 20;

  Block_Input() : data_(kBlock + kMax_Item), pos_(data_.data()), end_(data_.data()) {}
  const char* begin() const { return pos_; }
  const char* end() const { return end_; }
  void Consume(const char* to) { pos_ = to; }

  bool Refill(size_t keep) {
    if (at_end_) return false;
    const size_t left = static_cast<size_t>(end_ - pos_);
    std::memmove(data_.data(), pos_, left);
    pos_ = data_.data();
    end_ = data_.data() + left;
    while (!at_end_ && static_cast<size_t>(end_ - pos_) < keep) {
      ssize_t got = Read_Some(end_, static_cast<size_t>(data_.data() + data_.size() - end_));
      if (got <= 0)
        at_end_ = true;
      else
        end_ += got;
    }
    return end_ != pos_ + left;
  }

 private:
  std::vector<char> data_;
  const char* pos_;
  char* end_;
  bool at_end_ = false;
};

template <class Source, std::from_chars_result (*Convert)(const char*, const char*, double&)>
class Token_Reader {
 public:
  bool Read_Order(int& n) {
    if (!Next_Item()) return false;
    const char* first = source_.begin();
    if (first != source_.end() && *first == '+') {
      ++first;
      if (first != source_.end() && *first == '-') return false;  // one sign only
    }
    auto [ptr, ec] = std::from_chars(first, source_.end(), n);
    if (ec != std::errc{} || !Ends_Item(ptr)) return false;
    source_.Consume(ptr);
    return true;
  }

  Read_Status Read_Real(double& v) {
    if (!Next_Item()) return Read_Status::kEnd;
    auto [ptr, ec] = Convert(source_.begin(), source_.end(), v);
    if (ec != std::errc{} || !Ends_Item(ptr)) return Read_Status::kMalformed;
    source_.Consume(ptr);
    return Read_Status::kOk;
  }

 private:
  // Skips separators; then makes a whole item (or the rest of the input) available.
  // False at the end of the input.
  bool Next_Item() {
    for (;;) {
      const char* p = source_.begin();
      while (p != source_.end() && Is_Separator(*p)) ++p;
      source_.Consume(p);
      if (p != source_.end()) break;
      if (!source_.Refill(kMax_Item)) return false;
    }
    if (static_cast<size_t>(source_.end() - source_.begin()) < kMax_Item) source_.Refill(kMax_Item);
    return true;
  }

  // An item may end at the end of the bytes only when they hold the rest of the input, which
  // Next_Item guarantees whenever fewer than kMax_Item bytes are left.
  bool Ends_Item(const char* p) const {
    return p != source_.end() || static_cast<size_t>(source_.end() - source_.begin()) < kMax_Item;
  }

  Source source_;
};

}  // namespace serial
