// The console layer's reader: one input with its look-ahead, and one road for each item.
//
// Offers Reader, the object behind rendezvous::textio::Get and rendezvous::textio::Input_File
// (get.h). It keeps the only state carried from one Get to the next, the look-ahead: nothing yet,
// one byte that has been read but not consumed, or the knowledge that the input has ended. Each
// item is cut by one of three steps that hand the cut on to the next rather than start it again:
//   inline step   (a real, when the look-ahead is nothing or a byte to skip and the window holds
//                 kShort_Decimal_Margin bytes from the item's first character) the word lexer of
//                 plain_decimal.h, inline in the caller, for the common short decimal; an item it
//                 declines is lexed again from its first byte, also inline, by the byte lexer of
//                 short_decimal.h (the word lexer keeps nothing to hand on). A short decimal that
//                 ends there is converted by one exact operation, else by the product, else by the
//                 general conversion of its text. Any other item is handed on with the byte
//                 lexer's state and the bytes it took;
//   window step   the core of scan.h over the bytes already in the source's window, from the
//                 start of the item or from where the inline step stopped; it decides the item,
//                 or hands it on once it reaches the window's end or a CR that it cannot look past;
//   byte step     byte by byte through Next_Char, which refills the window only when it needs a
//                 byte and drops CRs as the operating system's text is translated; it continues a
//                 handed-on cut from the characters taken so far (copied into its item buffer).
// The inline step's two lexers are one template (decimal_lexer.h); the window step and the byte
// step are one cut over one table (Cut, item_automaton.h), over a range of memory and over the
// bytes of Next_Char. Bytes skipped before an item are consumed where they are found. All three
// steps give the same value, error and consumption; Path_Enum::Slow_Only uses the byte step alone
// (tests and the fuzzers compare the two, through internal/input_file_paths.h). Errors map to
// exceptions here: End_Of_Input to rendezvous::errors::End_Error, the other Scan_Error kinds to
// rendezvous::errors::Data_Error, a refused read to rendezvous::errors::Device_Error; none carries
// a message.
//
// Threads: one thread at a time; Release alone may also run in a signal handler (input_source.h).
// Memory ordering: see Input_Source.
#ifndef RENDEZVOUS_TEXTIO_READER_H_
#define RENDEZVOUS_TEXTIO_READER_H_

#include "rendezvous/errors/export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rendezvous/textio/decimal_lexer.h"
#include "rendezvous/textio/input_source.h"
#include "rendezvous/textio/plain_decimal.h"
#include "rendezvous/textio/scan.h"
#include "rendezvous/textio/short_decimal.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

class Reader {
 public:
  // Which steps a Get may use. Both give the same value, error and consumption.
  enum class Path_Enum : std::uint8_t {
    Fast_And_Slow,  // the inline and window steps where they apply, else the byte step
    Slow_Only,      // always the byte step
  };

  // What Look_Ahead returns besides a byte 0..255 (Input_File says the same).
  static constexpr int kNo_Look_Ahead = -1;
  static constexpr int kEnd_Look_Ahead = -2;

  Reader(std::string_view text, Path_Enum path) : source_(text), fast_(Fast_Of(path)) {}
  Reader(int fd, unsigned char* buffer, Path_Enum path)
      : source_(fd, buffer), fast_(Fast_Of(path)) {}

  void Get(std::int32_t& item);
  // The inline step; everything else out of line.
  void Get(double& item) {
    if (fast_ && Resumable()) {
      const unsigned char* const p = Skip_Plain(source_.begin, source_.end);
      if (source_.end - p >= kShort_Decimal_Margin) {
        // The bytes skipped are consumed, with the look-ahead among them; the item's first byte
        // travels on in the window's begin rather than in a register.
        source_.begin = p;
        look_ahead_ = kNone;
        Short_Decimal d;
        const char* const stop =
            Lex_Plain_Decimal(reinterpret_cast<const char*>(p), d, places_guess_);
        if (stop != nullptr) [[likely]] {  // a whole item, cut
          if (Exact_Short_Decimal_Value(d, item)) return Take(stop);
          return Finish_Short(stop, d, item);  // a jump, not a call
        }
        // Any other item: the byte lexer, inline as well.
        const Short_Lex lex = Lex_Short_Decimal(reinterpret_cast<const char*>(p), d);
        const unsigned char c = static_cast<unsigned char>(*lex.ptr);
        if (lex.whole && Ends_Short_Decimal(c)) {
          if (Exact_Short_Decimal_Value(d, item)) return Take(lex.ptr);
          return Finish_Short(lex.ptr, d, item);
        }
        return Hand_On_Real(lex, item);
      }
    }
    Get_Item<Item_Kind::Real>(item);
  }
  void Release() noexcept { source_.Release(); }
  void Discard_Rest_Of_Typed_Line() noexcept { source_.Discard_Rest_Of_Typed_Line(); }

  std::uint64_t Bytes_Read() const noexcept { return source_.Bytes_Taken(); }
  int Look_Ahead() const noexcept { return look_ahead_; }
  Input_Source::Kind_Enum Kind() const noexcept { return source_.Kind(); }

 private:
  static constexpr int kNone = kNo_Look_Ahead;
  static constexpr int kEnd = kEnd_Look_Ahead;
  static constexpr int kEnd_Of_Input = -1;  // what Next_Raw and Next_Char return at the end

  static bool Fast_Of(Path_Enum path) { return path == Path_Enum::Fast_And_Slow; }

  // The look-ahead is nothing or a byte to skip: an item may start in the window. One load: the
  // table is indexed by the look-ahead from kEnd (-2) up.
  bool Resumable() const noexcept { return kResumable[static_cast<unsigned>(look_ahead_ - kEnd)]; }
  static constexpr std::array<bool, 256 - kEnd> kResumable = [] {
    std::array<bool, 256 - kEnd> t{};
    t[kNone - kEnd] = true;
    for (unsigned char c : {' ', '\t', '\n', '\f'}) t[c - kEnd] = true;
    return t;
  }();
  // Past the blanks and line and page ends at p: the first other byte (a CR among them), or end.
  static const unsigned char* Skip_Plain(const unsigned char* p, const unsigned char* end) {
    while (p != end && Is_Skipped(*p)) ++p;
    return p;
  }

  template <Item_Kind K, typename T>
  void Get_Item(T& item);
  template <Item_Kind K, typename T>
  void Get_Item_From(const char* first, const char* from, Cut_Progress progress, T& item);
  template <Item_Kind K, typename T>
  bool Fast(T& value, Scan_Error& error, Cut_Progress& progress, std::size_t& taken);
  template <Item_Kind K, typename T>
  bool Window(const char* first, const char* from, Cut_Progress& progress, T& value,
              Scan_Error& error, std::size_t& taken);
  template <Item_Kind K, typename T>
  Scan_Error Slow(T& value, Cut_Progress progress, std::size_t taken);
  template <typename T>
  void Deliver(Scan_Error error, const T& value, T& item);
  // The rest of the inline step, out of line. All require the window's begin at the item's first
  // byte, kShort_Decimal_Margin bytes in the window from there, and the look-ahead nothing.
  void Finish_Short(const char* stop, Short_Decimal d, double& item);
  void Hand_On_Real(Short_Lex lex, double& item);
  // The item before `stop` is consumed and *stop is the look-ahead.
  void Take(const char* stop) noexcept {
    source_.begin = reinterpret_cast<const unsigned char*>(stop) + 1;  // the look-ahead is read
    look_ahead_ = static_cast<unsigned char>(*stop);
    source_.Publish();
  }

  struct Next_Char_Bytes;  // the byte step's source for Cut (item_automaton.h)
  int Next_Raw();          // one byte of the input, or kEnd_Of_Input; throws Device_Error
  int Next_Char();         // one byte with CRs dropped, or kEnd_Of_Input; throws Device_Error

  Input_Source source_;
  int look_ahead_ = kNone;  // a byte, kNone or kEnd
  bool fast_;
  int places_guess_ = 0;       // the last plain item's fraction digits (plain_decimal.h)
  char item_[kReal_Item_Max];  // the byte step's item buffer
};

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_READER_H_
