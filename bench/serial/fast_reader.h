// The fastest serial peer's reader: standard input as padded bytes (padded_input.h), cut and
// converted by Parse_Decimal_Padded, a whole run of reals in one loop.
//
// Offers Fast_Reader with the reader operations of serial_kvoren.h: Read_Order(n) and
// Read_Reals(out, n), which narrows each real to 32 bits and stores it. As the product program
// reads, an item ends at the first byte that cannot continue it, and the next item starts there
// ("1.0x" is the real 1.0, then the malformed "x"); an item that runs on beyond kMax_Item bytes
// across a refill is malformed. One thread.
//
// The loop's common item has two tests beside the lexer's: a refill test, which is false at once
// for a mapped file (all of it is there), and the error test. The lexer needs no end test: the NUL
// after the bytes stops it, and the separator skip as well.
// Memory ordering: none; single-threaded.
#pragma once

#include <charconv>
#include <cstddef>

#include "bench/serial/fast_decimal.h"
#include "bench/serial/padded_input.h"
#include "bench/serial/serial_kvoren.h"

namespace serial {

static_assert(Padded_Input::kPadding >= kDecimal_Margin, "the lexer looks this far past an item");

class Fast_Reader {
 public:
  // The longest item read in one piece: at least this many bytes are kept ahead of an item.
  static constexpr std::ptrdiff_t kMax_Item = 4096;

  Fast_Reader() : p_(in_.begin()) {}

  bool Read_Order(int& n) {
    if (Next_Item() != Read_Status::kOk) return false;
    const char* first = *p_ == '+' ? p_ + 1 : p_;
    if (first != p_ && *first == '-') return false;  // one sign only
    auto [ptr, ec] = std::from_chars(first, in_.end(), n);
    if (ec != std::errc{} || !Item_Whole(ptr)) return false;
    p_ = ptr;
    return true;
  }

  Read_Status Read_Reals(float* out, long n) {
    const char* p = p_;
    for (long k = 0; k < n; ++k) {
      while (Is_Separator(*p)) ++p;  // the padding stops the skip
      if (!in_.at_end() && in_.end() - p < kMax_Item) [[unlikely]] {
        p_ = p;
        if (const Read_Status s = Next_Item(); s != Read_Status::kOk) return s;
        p = p_;
      }
      double v;
      const auto [stop, ec] = Parse_Decimal_Padded(p, in_.end(), v);
      if (ec != std::errc{} || !Item_Whole(stop) || !Narrow(v, out[k])) [[unlikely]]
        return p == in_.end() ? End_Status() : Read_Status::kMalformed;
      p = stop;
    }
    p_ = p;
    return Read_Status::kOk;
  }

 private:
  Read_Status End_Status() const {
    return in_.failed() ? Read_Status::kRefused : Read_Status::kEnd;
  }

  // Skips separators, refilling as they run out, until an item starts with kMax_Item bytes (or the
  // rest of the input) behind it. kEnd or kRefused when the input ends first.
  Read_Status Next_Item() {
    for (;;) {
      while (Is_Separator(*p_)) ++p_;
      if (in_.at_end() || in_.end() - p_ >= kMax_Item) break;
      in_.Refill(p_);  // at the end or refused, at_end() ends the loop
      p_ = in_.begin();
    }
    return p_ == in_.end() ? End_Status() : Read_Status::kOk;
  }

  // False when the item ending at `p` may go on in the next block: it reached the end of the
  // bytes (kMax_Item or more of them) before the end of the input.
  bool Item_Whole(const char* p) const { return p != in_.end() || in_.at_end(); }

  Padded_Input in_;
  const char* p_;  // the first byte not yet read
};

}  // namespace serial
