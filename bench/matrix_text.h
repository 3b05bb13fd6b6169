// The text the parsing benchmarks read: 8 MiB of matrix reals, 8 per line, written like
// -1.234567E+02, from a fixed seed, so that every parser is measured on the same bytes.
#ifndef BENCH_MATRIX_TEXT_H_
#define BENCH_MATRIX_TEXT_H_

#include <cstdio>
#include <random>
#include <string>

namespace bench {

// Made once on first use; the same bytes in every benchmark program.
inline const std::string& Matrix_Text() {
  static const std::string text = [] {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    std::string s;
    char item[32];
    while (s.size() < (8u << 20)) {
      for (int i = 0; i < 8; ++i) {
        std::snprintf(item, sizeof item, i == 7 ? "%.6E\n" : "%.6E ", value(random));
        s += item;
      }
    }
    return s;
  }();
  return text;
}

}  // namespace bench

#endif  // BENCH_MATRIX_TEXT_H_
