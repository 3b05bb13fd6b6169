// The reader's two cutting paths over the same bytes: one Input_File that takes the buffer fast
// path wherever it applies and one that reads byte by byte (Path_Enum::Slow_Only) must give, Get
// after Get, the same value (bitwise for reals, the sign of a zero included), the same error kind,
// the same bytes read and the same look-ahead. The plain model of model_reader.h is held against
// both as a third opinion, and, for a text without CR (they drop none), so are the plain-text
// cores Scan_Integer and Scan_Real of scan.h, each call starting where the last one stopped.
// Each item is also read by the reader's window core (Scan_*_Item over a window that ends a few
// bytes into the text): where it decides, it must decide as the whole text does; where it hands
// the cut on, the cut continued from its progress over the whole text must.
// The two paths are compared once more on the text with 64 blanks behind it.
//
// Input: the first byte chooses the kind of each Get (integer or real), the rest is the text.
//   bits 0-1  0: integers only, 1: reals only, 2: alternating, 3: the pattern in bits 2-7, one
//             bit per Get (1 = real), repeated.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "rendezvous/textio/scan.h"
#include "textio/internal/input_file_paths.h"

namespace {

using namespace textio_fuzz;

bool Real_At(std::uint8_t control, int n) {
  switch (control & 3) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return n % 2 == 1;
    default:
      return ((control >> (2 + n % 6)) & 1) != 0;
  }
}

// One call of a plain-text core from `p`, as an Outcome: the character at the returned position,
// if any, is the look-ahead, read but not consumed.
Outcome Scan_One(const char*& p, std::string_view text, bool real) {
  const char* const last = text.data() + text.size();
  Outcome o;
  const rendezvous::textio::Scan_Result r =
      real ? rendezvous::textio::Scan_Real(p, last, o.real)
           : rendezvous::textio::Scan_Integer(p, last, o.integer);
  o.kind = r.error == rendezvous::textio::Scan_Error::None           ? Kind_Enum::Value
           : r.error == rendezvous::textio::Scan_Error::End_Of_Input ? Kind_Enum::End_Error
                                                                     : Kind_Enum::Data_Error;
  o.bytes_read = static_cast<std::uint64_t>(r.ptr - text.data()) + (r.ptr != last ? 1 : 0);
  o.look_ahead = r.ptr != last ? static_cast<unsigned char>(*r.ptr) : kEnd_Look_Ahead;
  p = r.ptr;
  return o;
}

bool Same_Result(const rendezvous::textio::Scan_Result& a, const rendezvous::textio::Scan_Result& b,
                 bool real, const Outcome& va, const Outcome& vb) {
  if (a.ptr != b.ptr || a.error != b.error) return false;
  if (a.error != rendezvous::textio::Scan_Error::None) return true;
  return real ? std::bit_cast<std::uint64_t>(va.real) == std::bit_cast<std::uint64_t>(vb.real)
              : va.integer == vb.integer;
}

rendezvous::textio::Scan_Result Scan_Item(const char* first, const char* from, const char* last,
                                          rendezvous::textio::Range_End end,
                                          rendezvous::textio::Cut_Progress& progress, bool real,
                                          Outcome& o) {
  return real ? rendezvous::textio::Scan_Real_Item(first, from, last, end, progress, o.real)
              : rendezvous::textio::Scan_Integer_Item(first, from, last, end, progress, o.integer);
}

// The item at `p` (blanks skipped) read over [item, item + room) as a window, against the same
// item read over the whole text.
void Check_Window(const char* p, std::string_view text, bool real, std::size_t room, int n) {
  using rendezvous::textio::Range_End;
  using rendezvous::textio::Scan_Error;
  const char* const last = text.data() + text.size();
  while (p != last && rendezvous::textio::Is_Skipped(static_cast<unsigned char>(*p))) ++p;
  if (p == last) return;
  const char* const window_end =
      p + std::min<std::size_t>(room, static_cast<std::size_t>(last - p));
  Outcome want, got, resumed;
  rendezvous::textio::Cut_Progress fresh, progress;
  const rendezvous::textio::Scan_Result whole =
      Scan_Item(p, p, last, Range_End::Input, fresh, real, want);
  const rendezvous::textio::Scan_Result r =
      Scan_Item(p, p, window_end, Range_End::Window, progress, real, got);
  if (r.error != Scan_Error::Undecided) {
    if (!Same_Result(whole, r, real, want, got)) {
      std::fprintf(stderr, "Get %d: the window core decided %s at %td, the whole text %s at %td\n",
                   n, rendezvous::textio::Scan_Error_Name(r.error), r.ptr - text.data(),
                   rendezvous::textio::Scan_Error_Name(whole.error), whole.ptr - text.data());
      __builtin_trap();
    }
    return;
  }
  if (r.ptr != window_end) {
    std::fprintf(stderr, "Get %d: undecided at %td, before the window's end\n", n,
                 r.ptr - text.data());
    __builtin_trap();
  }
  const rendezvous::textio::Scan_Result c =
      Scan_Item(p, r.ptr, last, Range_End::Input, progress, real, resumed);
  if (!Same_Result(whole, c, real, want, resumed)) {
    std::fprintf(stderr, "Get %d: the continued cut gave %s at %td, the whole text %s at %td\n", n,
                 rendezvous::textio::Scan_Error_Name(c.error), c.ptr - text.data(),
                 rendezvous::textio::Scan_Error_Name(whole.error), whole.ptr - text.data());
    __builtin_trap();
  }
}

void Check_Scan_Cores(std::uint8_t control, std::string_view text) {
  if (text.find('\r') != text.npos) return;
  Model_Reader model(text);
  const char* p = text.data();
  For_Each_Get(text.size(), [&](int n) {
    const bool real = Real_At(control, n);
    const Outcome m = real ? model.Get_Real() : model.Get_Integer();
    Check_Window(p, text, real, static_cast<std::size_t>(n * 5 + (control >> 3)) % 24, n);
    Expect_Same("model vs plain-text core", m, Scan_One(p, text, real), real, n);
    return m;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Path = rendezvous::textio::internal::Path_Enum;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  rendezvous::textio::Input_File fast =
      rendezvous::textio::internal::Open_Text(text, Path::Fast_And_Slow);
  rendezvous::textio::Input_File slow =
      rendezvous::textio::internal::Open_Text(text, Path::Slow_Only);
  Model_Reader model(text);
  For_Each_Get(text.size(), [&](int n) {
    const bool real = Real_At(control, n);
    const Outcome s = Get_Kind(slow, real);
    Expect_Same("slow vs fast path", s, Get_Kind(fast, real), real, n);
    Expect_Same("model vs slow path", real ? model.Get_Real() : model.Get_Integer(), s, real, n);
    return s;
  });
  Check_Scan_Cores(control, text);
  // Again with room behind every item, which the inline road for plain reals needs.
  const std::string roomy = std::string(text) + std::string(64, ' ');
  rendezvous::textio::Input_File fast_roomy =
      rendezvous::textio::internal::Open_Text(roomy, Path::Fast_And_Slow);
  rendezvous::textio::Input_File slow_roomy =
      rendezvous::textio::internal::Open_Text(roomy, Path::Slow_Only);
  For_Each_Get(roomy.size(), [&](int n) {
    const bool real = Real_At(control, n);
    const Outcome s = Get_Kind(slow_roomy, real);
    Expect_Same("slow vs fast path, room behind", s, Get_Kind(fast_roomy, real), real, n);
    return s;
  });
  return 0;
}
