// The text the parsing benchmarks read: 8 MiB of matrix reals, 8 per line, written like
// -1.234567E+02, from a fixed seed, so that every parser is measured on the same bytes; and a
// whole input of the matrix program of that shape, for the peers' tests.
#ifndef BENCH_MATRIX_TEXT_H_
#define BENCH_MATRIX_TEXT_H_

#include <cstdio>
#include <random>
#include <string>

namespace bench {

// 8 MiB of reals from -1000 to 1000, 8 per line, each with `fraction_digits` digits after the
// point, from a fixed seed: with an exponent (like -1.234567E+02 for 6) or, for `form` 'f', in
// fixed point (like -123.457 for 3).
inline std::string Reals_Text(int fraction_digits, char form = 'E') {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  const char* const inner = form == 'f' ? "%.*f " : "%.*E ";
  const char* const last = form == 'f' ? "%.*f\n" : "%.*E\n";
  std::string s;
  char item[48];
  while (s.size() < (8u << 20)) {
    for (int i = 0; i < 8; ++i) {
      std::snprintf(item, sizeof item, i == 7 ? last : inner, fraction_digits, value(random));
      s += item;
    }
  }
  return s;
}

// Made once on first use; the same bytes in every benchmark program.
inline const std::string& Matrix_Text() {
  static const std::string text = Reals_Text(6);
  return text;
}

// A whole input of the matrix program: the order `n`, then n * n + n reals like -1.234567E-02
// (exponents -3 to +2), 8 to a line, from a small generator seeded with `seed`: the same seed
// always gives the same bytes.
inline std::string Product_Input(int n, unsigned seed) {
  std::string input = std::to_string(n) + "\n";
  char item[32];
  for (long k = 0; k < long{n} * n + n; ++k) {
    seed = seed * 1103515245u + 12345u;
    std::snprintf(item, sizeof item, "%s%u.%06uE%+03d%c", (seed >> 31) ? "-" : "",
                  1 + (seed >> 8) % 9, (seed >> 4) % 1000000, static_cast<int>(seed % 6) - 3,
                  k % 8 == 7 ? '\n' : ' ');
    input += item;
  }
  return input;
}

}  // namespace bench

#endif  // BENCH_MATRIX_TEXT_H_
