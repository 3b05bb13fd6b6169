// The serial peers' arithmetic and output; compiled without contraction, so that the product and
// the sum of a step stay two roundings in source order.
#include "bench/serial/serial_kvoren.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "textio/real_image.h"

namespace serial {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the step arithmetic needs a long double with a 64-bit significand");

bool Dot_Product(const float* row, const float* vector, int n, float& out) {
  float sum = 0.0f;
  for (int j = 0; j < n; ++j) {
    // The product of two 32-bit reals has at most 48 significant bits: exact in double.
    const double product = static_cast<double>(row[j]) * vector[j];
    sum = static_cast<float>(static_cast<long double>(sum) + product);
    if (!std::isfinite(sum)) return false;
  }
  out = sum;
  return true;
}

void Append_Result(std::string& out, float v) {
  char image[textio::kMax_Image];
  out.append(image, textio::Real_Image(static_cast<double>(v), 2, 5, 3, image));
  out += "\r\n";
}

bool Write_All(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Fail(std::string_view out, const char* what) {
  Write_All(out);
  std::fprintf(stderr, "serial peer: %s\n", what);
  return 1;
}

}  // namespace serial
