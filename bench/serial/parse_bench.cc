// The serial peers' converters over matrix text in memory, as baselines for Get (real): the same
// 8 MiB of reals written like -1.234567E+02, eight a line, that the Get benchmark reads.
//
//   BM_Parse_Decimal_Matrix_Text        the hand-written parser, one call per item on any range
//   BM_Stream_Peer_Loop_Matrix_Text     the streaming peer's own loop: the NUL-terminated text cut
//                                       by Parse_Decimal_Padded, narrowed and stored as 32-bit
//                                       reals, as Fast_Reader::Read_Reals does
//   BM_From_Chars_Matrix_Text           std::from_chars, the converter of the whole-input peer
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/matrix_text.h"
#include "bench/serial/fast_decimal.h"
#include "bench/serial/padded_input.h"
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

// The text is copied with NUL padding after it, as Padded_Input gives it; the loop is
// Fast_Reader::Read_Reals's.
void BM_Stream_Peer_Loop_Matrix_Text(benchmark::State& state) {
  const std::string& text = Matrix_Text();
  std::vector<char> padded(text.begin(), text.end());
  padded.resize(text.size() + serial::Padded_Input::kPadding, '\0');
  std::vector<float> out(text.size() / 2);
  const char* const end = padded.data() + text.size();
  for (auto _ : state) {
    const char* p = padded.data();
    float* o = out.data();
    for (;;) {
      while (serial::Is_Separator(*p)) ++p;
      if (p == end) break;
      double v;
      const auto r = serial::Parse_Decimal_Padded(p, end, v);
      if (r.ec != std::errc{} || !serial::Narrow(v, *o)) {
        state.SkipWithError("the text did not convert");
        return;
      }
      ++o;
      p = r.ptr;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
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
BENCHMARK(BM_Stream_Peer_Loop_Matrix_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_From_Chars_Matrix_Text)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
