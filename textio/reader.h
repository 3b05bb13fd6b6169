// The console layer's reader: one input with its look-ahead, and the two ways of cutting an item.
//
// Offers Reader, the object behind textio::Get and textio::Input_File (get.h). It keeps the only
// state carried from one Get to the next, the look-ahead: nothing yet, one byte that has been read
// but not consumed, or the knowledge that the input has ended. Each Get takes one of two paths:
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

namespace textio {

class Reader {
 public:
  using Path_Enum = Input_File::Path_Enum;

  Reader(std::string_view text, Path_Enum path) : source_(text), fast_(Fast_Of(path)) {}
  Reader(int fd, unsigned char* buffer, Path_Enum path)
      : source_(fd, buffer), fast_(Fast_Of(path)) {}

  void Get(std::int32_t& item);
  void Get(double& item);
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

  int Next_Raw();   // one byte of the input, or kEnd_Of_Input; throws Device_Error
  int Next_Char();  // one byte with CRs dropped, or kEnd_Of_Input; throws Device_Error

  Input_Source source_;
  int look_ahead_ = kNone;  // a byte, kNone or kEnd
  bool fast_;
  char item_[kReal_Item_Max];  // the slow path's item buffer
};

}  // namespace textio

#endif  // TEXTIO_READER_H_
