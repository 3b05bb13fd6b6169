// The reader's two cutting paths over the same bytes: one Input_File that takes the buffer fast
// path wherever it applies and one that reads byte by byte (Path_Enum::Slow_Only) must give, Get
// after Get, the same value (bitwise for reals, the sign of a zero included), the same error kind,
// the same bytes read and the same look-ahead. The plain model of model_reader.h is held against
// both as a third opinion, and, for a text without CR (they drop none), so are the plain-text
// cores Scan_Integer and Scan_Real of scan.h, each call starting where the last one stopped.
// The two paths are compared once more on the text with 64 blanks behind it.
//
// Input: the first byte chooses the kind of each Get (integer or real), the rest is the text.
//   bits 0-1  0: integers only, 1: reals only, 2: alternating, 3: the pattern in bits 2-7, one
//             bit per Get (1 = real), repeated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "textio/scan.h"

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
  const textio::Scan_Result r =
      real ? textio::Scan_Real(p, last, o.real) : textio::Scan_Integer(p, last, o.integer);
  o.kind = r.error == textio::Scan_Error::None           ? Kind_Enum::Value
           : r.error == textio::Scan_Error::End_Of_Input ? Kind_Enum::End_Error
                                                         : Kind_Enum::Data_Error;
  o.bytes_read = static_cast<std::uint64_t>(r.ptr - text.data()) + (r.ptr != last ? 1 : 0);
  o.look_ahead = r.ptr != last ? static_cast<unsigned char>(*r.ptr) : kEnd_Look_Ahead;
  p = r.ptr;
  return o;
}

void Check_Scan_Cores(std::uint8_t control, std::string_view text) {
  if (text.find('\r') != text.npos) return;
  Model_Reader model(text);
  const char* p = text.data();
  For_Each_Get(text.size(), [&](int n) {
    const bool real = Real_At(control, n);
    const Outcome m = real ? model.Get_Real() : model.Get_Integer();
    Expect_Same("model vs plain-text core", m, Scan_One(p, text, real), real, n);
    return m;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Path = textio::Input_File::Path_Enum;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  textio::Input_File fast = textio::Input_File::Open_Text(text, Path::Fast_And_Slow);
  textio::Input_File slow = textio::Input_File::Open_Text(text, Path::Slow_Only);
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
  textio::Input_File fast_roomy = textio::Input_File::Open_Text(roomy, Path::Fast_And_Slow);
  textio::Input_File slow_roomy = textio::Input_File::Open_Text(roomy, Path::Slow_Only);
  For_Each_Get(roomy.size(), [&](int n) {
    const bool real = Real_At(control, n);
    const Outcome s = Get_Kind(slow_roomy, real);
    Expect_Same("slow vs fast path, room behind", s, Get_Kind(fast_roomy, real), real, n);
    return s;
  });
  return 0;
}
