// Writes an input for the product program to standard output: the order N, then the N x N matrix
// row by row and the vector, as reals like -1.234567E+02 (seven significant digits, exponents
// -3 .. +2), eight to a line, each row and the vector starting on a line of their own. The same N
// and seed always give the same text.
//
// Usage: kvoren_input N [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Appends one real like -1.234567E+02.
void Append_Real(std::mt19937_64& rng, std::string& line) {
  const std::uint64_t r = rng();
  const unsigned mantissa = 1000000 + static_cast<unsigned>(r % 9000000);  // 1.000000 .. 9.999999
  const int exponent = static_cast<int>((r >> 32) % 6) - 3;
  const bool negative = ((r >> 40) & 1) != 0;
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%s%u.%06uE%c%02d", negative ? "-" : "",
                              mantissa / 1000000, mantissa % 1000000, exponent < 0 ? '-' : '+',
                              exponent < 0 ? -exponent : exponent);
  line.append(text, static_cast<std::size_t>(n));
}

// Writes `count` reals, eight to a line.
void Write_Reals(std::mt19937_64& rng, long count, std::string& buffer) {
  for (long k = 0; k < count; ++k) {
    Append_Real(rng, buffer);
    buffer += (k % 8 == 7 || k == count - 1) ? '\n' : ' ';
    if (buffer.size() > (1u << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), stdout);
      buffer.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kvoren_input N [seed]\n");
    return 2;
  }
  const long n = std::strtol(argv[1], nullptr, 10);
  std::mt19937_64 rng(argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1);
  std::string buffer = std::to_string(n) + "\n";
  for (long row = 0; row < n; ++row) Write_Reals(rng, n, buffer);
  Write_Reals(rng, n, buffer);
  std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
