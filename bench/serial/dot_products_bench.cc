// The serial peers' dot products over a matrix of order 2000 (16 MB, beyond the caches), by the
// step arithmetic of serial_kvoren.h:
//
//   BM_Dot_Products_Side_By_Side   Dot_Products, several rows' step chains overlapping
//   BM_Dot_Product_Row_By_Row      Dot_Product row after row, the baseline
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/serial/serial_kvoren.h"

namespace {

// Serves as both the row count and the row length, so row i starts at element i * kOrder.
constexpr int kOrder = 2000;

// Each benchmark builds its own Job ahead of its timing loop, so filling is not measured. The
// fixed seed gives both benchmarks identical inputs.
struct Job {
  std::vector<float> matrix = std::vector<float>(static_cast<std::size_t>(kOrder) * kOrder);
  std::vector<float> vector = std::vector<float>(kOrder);
  std::vector<float> out = std::vector<float>(kOrder);

  Job() {
    std::uint32_t seed = 1;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      // The shift leaves 23 bits, so the cast to int cannot go negative and the numerator stays in
      // -1000 .. 999. The first draw has seed 1103527590, shifted 2155327, remainder 1327,
      // numerator 327, giving about 46.71.
      return static_cast<float>(static_cast<int>(seed >> 9) % 2000 - 1000) / 7.0f;
    };
    for (float& x : matrix) x = next();
    for (float& x : vector) x = next();
  }
};

void BM_Dot_Products_Side_By_Side(benchmark::State& state) {
  Job job;
  for (auto _ : state) {
    const int done =
        serial::Dot_Products(job.matrix.data(), job.vector.data(), kOrder, kOrder, job.out.data());
    if (done != kOrder) state.SkipWithError("a sum overflowed");
    benchmark::DoNotOptimize(job.out.data());
  }
  // An item is one matrix element, 4,000,000 per iteration. Starting from the 64-bit iteration
  // count keeps the whole product in 64 bits.
  state.SetItemsProcessed(state.iterations() * kOrder * kOrder);
}

void BM_Dot_Product_Row_By_Row(benchmark::State& state) {
  Job job;
  for (auto _ : state) {
    for (int i = 0; i < kOrder; ++i) {
      if (!serial::Dot_Product(&job.matrix[static_cast<std::size_t>(i) * kOrder], job.vector.data(),
                               kOrder, job.out[i])) {
        state.SkipWithError("a sum overflowed");
      }
    }
    benchmark::DoNotOptimize(job.out.data());
  }
  // Counted as in the side-by-side benchmark, so the two item rates compare directly.
  state.SetItemsProcessed(state.iterations() * kOrder * kOrder);
}

BENCHMARK(BM_Dot_Products_Side_By_Side)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dot_Product_Row_By_Row)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
