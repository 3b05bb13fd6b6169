// The console layer's reader: one input with its look-ahead, and the two ways of cutting an item.
//
// Offers Reader, the object behind textio::Get and textio::Input_File (get.h). It keeps the only
// state carried from one Get to the next, the look-ahead: nothing yet, one byte that has been read
// but not consumed, or the knowledge that the input has ended. A Get of a real first tries
// Plain_Real, inline in the caller: the fast path below cut down to the common item (a short
// decimal real ending at a blank or a line end, with room in the window behind it), which is most
// of a matrix. Otherwise each Get takes one of two paths:
//   fast path  over the bytes already in the source's window, when the look-ahead is nothing or a
//              byte to skip and the item, with the byte that ends it, lies wholly in the window
//              (a run of CRs is allowed only where it cannot join two parts of one item); a
//              plain decimal real is read in one pass (Read_Short_Decimal, else the standard
//              conversion), any other item is cut by the automaton and then converted;
//   slow path  byte by byte through Next_Char, which refills the window only when it needs a byte
//              and drops CRs as the operating system's text is translated.
// The fast path either finishes the whole Get or changes nothing and hands over to the slow path,
// so both give the same value, error and consumption; Path_Enum::Slow_Only forces the slow path
// (tests and the fuzzer compare the two). Errors map to exceptions here: End_Of_Input to
// errors::End_Error, the other Scan_Error kinds to errors::Data_Error, a refused read to
// errors::Device_Error; none carries a message.
//
// Threads: one thread at a time; Release alone may also run in a signal handler (input_source.h).
// Memory ordering: see Input_Source.
#ifndef TEXTIO_READER_H_
#define TEXTIO_READER_H_

#include <cstdint>
#include <string_view>

#include "textio/get.h"
#include "textio/input_source.h"
#include "textio/scan.h"
#include "textio/short_decimal.h"

namespace textio {

class Reader {
 public:
  using Path_Enum = Input_File::Path_Enum;

  Reader(std::string_view text, Path_Enum path) : source_(text), fast_(Fast_Of(path)) {}
  Reader(int fd, unsigned char* buffer, Path_Enum path)
      : source_(fd, buffer), fast_(Fast_Of(path)) {}

  void Get(std::int32_t& item);
  // The plain real first, inline; everything else out of line.
  void Get(double& item) {
    if (fast_) {
      Short_Decimal d;
      const char* stop;
      switch (Plain_Real(item, d, stop)) {
        case Plain_Enum::Done:
          return;
        case Plain_Enum::Needs_Product:
          return Finish_By_Product(d, stop, item);  // a jump: this road keeps no frame
        case Plain_Enum::Other:
          break;
      }
    }
    Get_Item<Item_Kind::Real>(item);
  }
  void Release() noexcept { source_.Release(); }

  std::uint64_t Bytes_Read() const noexcept { return source_.Bytes_Taken(); }
  int Look_Ahead() const noexcept { return look_ahead_; }
  Input_Source::Kind_Enum Kind() const noexcept { return source_.Kind(); }

 private:
  static constexpr int kNone = Input_File::kNo_Look_Ahead;
  static constexpr int kEnd = Input_File::kEnd_Look_Ahead;
  static constexpr int kEnd_Of_Input = -1;  // what Next_Raw and Next_Char return at the end

  static bool Fast_Of(Path_Enum path) { return path == Path_Enum::Fast_And_Slow; }

  // The fast path and its plain-decimal step are inlined into Get_Item: a call each costs about
  // a fifth of a plain Get.
  template <Item_Kind K, typename T>
  void Get_Item(T& item);
  template <Item_Kind K, typename T>
  [[gnu::always_inline]] inline bool Fast(T& value, Scan_Error& error);
  template <Item_Kind K, typename T>
  Scan_Error Slow(T& value);
  [[gnu::always_inline]] inline bool Plain_Decimal(const unsigned char* p, double& value);
  enum class Plain_Enum : std::uint8_t {
    Done,           // the item is read: value, consumption and look-ahead
    Needs_Product,  // a plain item, cut, whose value needs more than one operation
    Other,          // nothing changed: anything else
  };
  inline Plain_Enum Plain_Real(double& item, Short_Decimal& d, const char*& stop) noexcept;
  void Finish_By_Product(Short_Decimal d, const char* stop, double& item);
  void Take_Plain(const char* stop) noexcept {
    source_.begin = reinterpret_cast<const unsigned char*>(stop) + 1;  // the look-ahead is read
    look_ahead_ = static_cast<unsigned char>(*stop);
    source_.Publish();
  }

  int Next_Raw();   // one byte of the input, or kEnd_Of_Input; throws Device_Error
  int Next_Char();  // one byte with CRs dropped, or kEnd_Of_Input; throws Device_Error

  Input_Source source_;
  int look_ahead_ = kNone;  // a byte, kNone or kEnd
  bool fast_;
  char item_[kReal_Item_Max];  // the slow path's item buffer
};

// The whole Get of the common real item, or nothing at all (Other, state unchanged): the
// look-ahead is nothing or a byte to skip, blanks and line ends are skipped, and a short decimal
// item (short_decimal.h) follows, with at least kShort_Decimal_Margin bytes of the window from its
// first character, and ends at a byte that cannot continue it and is not CR. The same Get through
// Get_Item would take its fast path and read the same item by the same road: this is that road
// with every test that this case makes redundant left out, inline in the caller. An item whose
// value needs the product comes back cut, as Needs_Product with `d` and `stop`, state unchanged:
// the call that the product needs would give this road a frame, so the caller jumps to it.
Reader::Plain_Enum Reader::Plain_Real(double& item, Short_Decimal& d, const char*& stop) noexcept {
  // One test for "nothing, or a byte to skip": kNone is -1, the skipped bytes are below 33.
  constexpr std::uint64_t kResume = 1ull << (kNone + 1) | 1ull << (' ' + 1) | 1ull << ('\t' + 1) |
                                    1ull << ('\n' + 1) | 1ull << ('\f' + 1);
  const unsigned resume = static_cast<unsigned>(look_ahead_ + 1);
  if (resume > ' ' + 1 || !((kResume >> resume) & 1u)) return Plain_Enum::Other;
  const unsigned char* p = source_.begin;
  const unsigned char* const end = source_.end;
  while (p != end && Is_Skipped(*p)) ++p;
  if (end - p < kShort_Decimal_Margin) return Plain_Enum::Other;
  stop = short_detail::Cut_Unrolled(reinterpret_cast<const char*>(p), d);
  if (stop == nullptr) return Plain_Enum::Other;
  const unsigned char c = static_cast<unsigned char>(*stop);
  if (c == '\r' || !Ends_Plain_Decimal(c)) return Plain_Enum::Other;
  if (!Exact_Short_Decimal_Value(d, item)) return Plain_Enum::Needs_Product;
  Take_Plain(stop);
  return Plain_Enum::Done;
}

}  // namespace textio

#endif  // TEXTIO_READER_H_
