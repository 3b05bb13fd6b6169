// Real_Image against the C library's correctly rounded %.5E, on the values the matrix program
// writes: 32-bit results widened to 64 bits, spread over the whole exponent range.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "rendezvous/textio/output.h"
#include "rendezvous/textio/real_image.h"

namespace {

// 4096 finite 32-bit values with random bits (every exponent equally likely), and 4096 values of
// typical matrix results (magnitudes 1E-3 to 1E6).
std::vector<double> Values(bool whole_range) {
  std::mt19937 random(42);
  std::vector<double> values;
  while (values.size() < 4096) {
    float f;
    if (whole_range) {
      const std::uint32_t bits = static_cast<std::uint32_t>(random());
      std::memcpy(&f, &bits, sizeof f);
      if (!std::isfinite(f)) continue;
    } else {
      std::uniform_real_distribution<float> exponent(-3.0f, 6.0f);
      f = std::pow(10.0f, exponent(random)) * (random() % 2 ? 1.0f : -1.0f);
    }
    values.push_back(f);
  }
  return values;
}

// One image in the layout Fore 2, Aft 5, Exp 3, by the normalise-round-truncate method.
void BM_Real_Image_F2_A5_E3(benchmark::State& state) {
  const std::vector<double> values = Values(state.range(0) != 0);
  char out[rendezvous::textio::kMax_Image];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rendezvous::textio::Real_Image(values[i++ & 4095], 2, 5, 3, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Real_Image_F2_A5_E3)->ArgName("whole_range")->Arg(0)->Arg(1);

// Baseline: the C library's snprintf("%.5E") of the same values (correctly rounded, half even).
void BM_Snprintf_5E(benchmark::State& state) {
  const std::vector<double> values = Values(state.range(0) != 0);
  char out[64];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%.5E", values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf_5E)->ArgName("whole_range")->Arg(0)->Arg(1);

// A fixed image (Exp 0) of typical values, where the digits before the point vary.
void BM_Real_Image_Fixed_F8_A3_E0(benchmark::State& state) {
  const std::vector<double> values = Values(false);
  char out[rendezvous::textio::kMax_Image];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rendezvous::textio::Real_Image(values[i++ & 4095], 8, 3, 0, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Real_Image_Fixed_F8_A3_E0);

// Baseline for the fixed image: snprintf("%12.3f").
void BM_Snprintf_Fixed_3f(benchmark::State& state) {
  const std::vector<double> values = Values(false);
  char out[64];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%12.3f", values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf_Fixed_3f);

// Put of a real to /dev/null: the image and its one write, as the matrix program writes a result.
void BM_Put_Real_Dev_Null(benchmark::State& state) {
  const std::vector<double> values = Values(false);
  const int fd = ::open("/dev/null", O_WRONLY);
  rendezvous::textio::Output_File file(fd);
  std::size_t i = 0;
  for (auto _ : state) file.Put(values[i++ & 4095], 2, 5, 3);
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Put_Real_Dev_Null);

// Baseline: the bare write(2) of a 12-byte image to /dev/null, the floor under every Put.
void BM_Write_12_Bytes_Dev_Null(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY);
  const char image[] = " 1.23457E+04";
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, image, 12));
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Write_12_Bytes_Dev_Null);

}  // namespace

BENCHMARK_MAIN();
