// For the suites, the benchmarks and the fuzzers that hold the reader's steps against each other:
// an Input_File whose reader may use only its byte step. Not part of the layer's interface.
//
// Offers Path_Enum (Fast_And_Slow: every step where it applies; Slow_Only: the byte step alone,
// which gives the same value, error and consumption) and Open_Text / Open_Descriptor with a path,
// otherwise as Input_File's own (get.h).
#ifndef TEXTIO_INTERNAL_INPUT_FILE_PATHS_H_
#define TEXTIO_INTERNAL_INPUT_FILE_PATHS_H_

#include <memory>
#include <string_view>

#include "rendezvous/textio/get.h"
#include "rendezvous/textio/reader.h"

namespace rendezvous::textio::internal {

using Path_Enum = Reader::Path_Enum;

inline Input_File Open_Text(std::string_view text, Path_Enum path) {
  return Input_File(std::make_unique<Reader>(text, path));
}

// Throws errors::Storage_Error when the window's storage cannot be had.
inline Input_File Open_Descriptor(int fd, Path_Enum path) {
  return Input_File(std::make_unique<Reader>(fd, nullptr, path));
}

}  // namespace rendezvous::textio::internal

#endif  // TEXTIO_INTERNAL_INPUT_FILE_PATHS_H_
