// Get (real) over arbitrary bytes, held against the plain model of model_reader.h: every Get
// of the input until END_ERROR must give the model's value or error, read the same bytes and
// leave the same look-ahead. The reader runs with both of its cutting paths enabled, as standard
// input does; the input is the whole text, so the buffer fast path sees every item that ends
// before the end of the input. The text is read a second time with 64 blanks behind it, so that
// every item also has the room that the reader's inline road for plain reals needs. The
// sanitizers catch any read past the text or the item buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  textio_fuzz::Check_One_Kind(text, true);
  textio_fuzz::Check_One_Kind(std::string(text) + std::string(64, ' '), true);
  return 0;
}
