// The serial peers' converters over matrix text in memory, as baselines for Get (real): the same
// 8 MiB of reals written like -1.234567E+02, eight a line, that the Get benchmark reads.
//
//   BM_Parse_Decimal_Matrix_Text   the hand-written parser of the streaming peer
//   BM_From_Chars_Matrix_Text      std::from_chars, the converter of the whole-input peer
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "bench/matrix_text.h"
#include "bench/serial/fast_decimal.h"
#include "bench/serial/serial_kvoren.h"

namespace {

using bench::Matrix_Text;

template <std::from_chars_result (*Convert)(const char*, const char*, double&)>
void Convert_All(benchmark::State& state) {
  const std::string& text = Matrix_Text();
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + text.size();
    double sum = 0;
    double v = 0;
    while (p < end) {
      const auto r = Convert(p, end, v);
      if (r.ec != std::errc{}) {
        state.SkipWithError("the text did not convert");
        return;
      }
      sum += v;
      p = r.ptr;
      while (p < end && serial::Is_Separator(*p)) ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::from_chars_result From_Chars(const char* first, const char* last, double& v) {
  return std::from_chars(first, last, v);
}

void BM_Parse_Decimal_Matrix_Text(benchmark::State& state) {
  Convert_All<serial::Parse_Decimal>(state);
}
void BM_From_Chars_Matrix_Text(benchmark::State& state) {
  Convert_All<From_Chars>(state);
}

BENCHMARK(BM_Parse_Decimal_Matrix_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_From_Chars_Matrix_Text)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
