// Serial peer reading all of standard input first and converting each item with
// std::from_chars.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "bench/serial/serial_kvoren.h"
#include "bench/serial/token_reader.h"

namespace {

// std::from_chars with a leading + allowed. A result out of range is told apart by strtod:
// a value too small for the 64-bit range becomes a zero (or subnormal), a value too large fails.
std::from_chars_result Convert(const char* first, const char* last, double& value) {
  const char* start = first != last && *first == '+' ? first + 1 : first;
  if (start != first && start != last && *start == '-') return {first, std::errc::invalid_argument};
  auto result = std::from_chars(start, last, value);
  if (result.ec != std::errc::result_out_of_range) return result;
  double tiny = std::strtod(std::string(start, result.ptr).c_str(), nullptr);
  if (std::abs(tiny) > 1.0) return result;
  value = tiny;
  return {result.ptr, std::errc{}};
}

}  // namespace

int main() {
  serial::Token_Reader<serial::Whole_Input, Convert> reader;
  return serial::Run(reader);
}
