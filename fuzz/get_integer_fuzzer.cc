// Get (integer) over arbitrary bytes, held against the plain model of model_reader.h: every Get
// of the input until END_ERROR must give the model's value or error, read the same bytes and
// leave the same look-ahead. The reader runs with both of its cutting paths enabled, as standard
// input does; the input is the whole text, so the buffer fast path sees every item that ends
// before the end of the input. The sanitizers catch any read past the text or the item buffers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  textio_fuzz::Check_One_Kind(std::string_view(reinterpret_cast<const char*>(data), size), false);
  return 0;
}
