// Free-format reading of integers and reals: the input half of the console layer.
//
// Offers:
//   rendezvous::textio::Get(std::int32_t&)       reads one integer item from standard input;
//   rendezvous::textio::Get(double&)             reads one real item from standard input, as a
//   64-bit value; rendezvous::textio::Release_Standard_Input() gives back to standard input every
//   byte read ahead but not
//                                    used, so that whoever reads it after this process sees the
//                                    rest;
//   rendezvous::textio::Input_File               the same Get operations on another descriptor or
//   on a text in
//                                    memory (tests, benchmarks, the fuzzer).
// (Tests that read one text on both of the reader's paths make their Input_File through
// textio/internal/input_file_paths.h.)
//
// What one Get does (width 0, the only width):
//   1. Skips spaces, tabs, line terminators (LF) and page terminators (FF). END_ERROR if the input
//      ends first; once the end has been seen, every further Get raises END_ERROR again.
//   2. Takes the characters that can continue the item (syntax below), at most 256 for an integer
//      item and 512 for a real item.
//   3. Stops at the first character that cannot continue the item. That character is read but not
//      consumed: it is the look-ahead, the only state carried to the next Get. If what was taken is
//      not a complete item, DATA_ERROR, and the offending character stays the look-ahead. A
//      character that would continue an item already at its limit is a DATA_ERROR in the same way.
//   4. Converts the item; a failed value is a DATA_ERROR with the whole item consumed.
// A CR, or a run of CRs, is dropped in front of the byte that follows it ("1\r\n" reads as "1\n",
// "1\r2" as "12"); a CR that is the last byte of the input is an ordinary delimiter.
// DEVICE_ERROR when the operating system refuses a read (EINTR is retried; a descriptor left
// non-blocking is waited for until it has bytes).
//
// Grammar (a sign, a letter or a point that cannot continue the item ends it):
//   integer    := [sign] numeral [based] [exponent]
//   real       := [sign] (numeral ["." [fraction]] | "." [fraction]) [exponent]
//               | [sign] numeral based_real [exponent]
//   numeral    := digit {["_"] digit}
//   fraction   := digit {["_"] digit} ["_"]
//   based      := "#" xdigits "#" | ":" xdigits ":"
//   based_real := "#" [xdigits] "." [xdigits] "#" | ":" xdigits "." [xdigits] ":"
//   xdigits    := xdigit {["_"] xdigit}                  (xdigit: a digit or any letter)
//   exponent   := ("E" | "e") [sign] numeral
// An underscore right after the point ends the item before it (1._5 reads 1. and leaves _5); an
// underscore may end the fraction, and an exponent may follow it (1.5_ and 1.5_E3 are items).
// Values: the base (the numeral before # or :) must lie in 2..16 and every digit must be below it;
// the exponent counts powers of the base. Integers must fit 32 bits signed and take no negative
// exponent. Reals are correctly rounded to 64 bits (nearest, ties to even) in every base; overflow
// fails, underflow gives a subnormal or a zero; an all-zero item keeps its sign (-0.0 is negative
// zero).
//
//   integer accepted: 42  -17  1_000  1E3  1e+3  16#FF#  16:ff:  2#1111_1111#  16#F#E1
//                     -2147483648                          (42abc reads 42 and leaves abc)
//   integer rejected: 2147483648  1E-1  17#1#  2#2#  16#G#  1_  1E  -  16#FF
//   real accepted:    3  3.  .5  -.5  +.5  .  1_000.5  1.5E3  15e+2  16#F.8#  2#1.1#E2  1E-400
//                     (1._5 reads 1. and leaves _5)
//   real rejected:    1E400  16#F8#  16:.8:  1_.5  1.5E
//
// Lifetime and threads: standard input is set up on the first Get, which also takes the storage
// of its read window (STORAGE_ERROR when there is none; a later Get tries again); a program that
// reads nothing reserves none. The operations take no lock and must be called from one thread at
// a time (in the programs, the task that runs the main procedure). A Get changes nothing in the
// process beyond standard input: it installs no signal handler and registers nothing with
// atexit. Giving standard input back when the process ends is its owner's call:
// Release_Standard_Input is idempotent and async-signal-safe, may run on any thread (in a signal
// handler too) while another thread reads, and the program start-up calls it on each end it
// sees: the normal end, the report, exit() and the ending signals (program/program.h). It puts
// the input at the first byte not consumed as of the end of the last Get, or, during a Get, as of
// the last window that Get used up: never ahead of the reader, and behind it by at most one
// window (64 KiB for a regular file, up to 1 MiB for a pipe). A Get after a release reads on
// correctly from where it left standard input.
// Memory ordering: none between threads; the release function reads the published position
// through a lock-free atomic, so a signal handler sees either the old or the new position.
//
// Usage:
//   std::int32_t rad;  rendezvous::textio::Get(rad);
//   double x;          rendezvous::textio::Get(x);        // may throw
//   rendezvous::errors::Data_Error, rendezvous::errors::End_Error auto in =
//   rendezvous::textio::Input_File::Open_Text("1.5 2\n");  in.Get(x);
#ifndef RENDEZVOUS_TEXTIO_GET_H_
#define RENDEZVOUS_TEXTIO_GET_H_

#include "rendezvous/errors/export.h"

#include <cstdint>
#include <memory>
#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::textio {

// `Width` must be 0 (free format, the only form provided): any other width is USE_ERROR, with
// nothing read.
void Get(std::int32_t& Item, int Width = 0);
void Get(double& Item, int Width = 0);

// Puts standard input back at the first byte that the reading has not consumed (the byte after the
// look-ahead; see above during a Get). Safe to call more than once, from a signal handler and
// from any thread.
void Release_Standard_Input() noexcept;

// At a terminal, ends the line that the reading stopped in: when the last byte read from
// standard input is not a line end, the bytes already typed up to and including the next line
// end are read and dropped, without waiting for more (a line not yet ended by Enter is left
// alone, and so are the lines typed after it). Nothing for a file or a pipe, whose rest
// Release_Standard_Input gives back, and nothing when standard input has not been read. For the
// end of a program by an error: the rest of the line was typed for the program, not for whatever
// reads the terminal next (the shell). Call on the reading thread, once reading has stopped.
void Discard_Rest_Of_Typed_Line() noexcept;

class Reader;  // textio/reader.h

// One input text with its own look-ahead. Not copyable; movable.
class Input_File {
 public:
  // A copy of `text`, read as if it were the whole input.
  static Input_File Open_Text(std::string_view text);
  // The descriptor `fd` (not owned, not closed), read the way standard input is: in blocks with
  // the position put back on Release for a regular file, through a peek for a pipe, byte by byte
  // otherwise.
  static Input_File Open_Descriptor(int fd);
  // Takes over a reader made by the layer (Open_Text and Open_Descriptor make theirs so).
  explicit Input_File(std::unique_ptr<Reader> reader) noexcept;

  Input_File(Input_File&&) noexcept;
  Input_File& operator=(Input_File&&) noexcept;
  ~Input_File();  // does not release: call Release() for that

  void Get(std::int32_t& Item, int Width = 0);
  void Get(double& Item, int Width = 0);
  void Release() noexcept;

  // For tests: the number of bytes of the input read so far (items, skipped bytes, CRs and the
  // look-ahead), and the look-ahead: a byte 0..255, kNo_Look_Ahead or kEnd_Look_Ahead.
  static constexpr int kNo_Look_Ahead = -1;
  static constexpr int kEnd_Look_Ahead = -2;
  std::uint64_t Bytes_Read() const noexcept;
  int Look_Ahead() const noexcept;

 private:
  std::unique_ptr<Reader> reader_;
};

}  // namespace rendezvous::textio

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TEXTIO_GET_H_
