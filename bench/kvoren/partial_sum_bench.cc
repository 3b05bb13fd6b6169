// The worker's hot paths: the dot product with its per-step rounding, and the two heap copies made
// while the caller is held. Baselines beside them: a plain float loop (what the compiler does with
// `s += a[k] * b[k]`) and memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kvoren/partial_sum.h"
#include "kvoren/radkova_matice.h"

namespace {

std::vector<float> Random_Reals(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> element(-1000.0f, 1000.0f);
  std::vector<float> v(n);
  for (float& x : v) x = element(rng);
  return v;
}

// Dot_Product over one row of the given length: exact product, 64-bit sum, 32-bit rounding.
void BM_Dot_Product(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  const kvoren::RADKOVA_MATICE v1(1, static_cast<std::int32_t>(n), a.data());
  const kvoren::RADKOVA_MATICE v2(1, static_cast<std::int32_t>(n), b.data());
  for (auto _ : state) benchmark::DoNotOptimize(kvoren::Dot_Product(v1, v2));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Dot_Product)->ArgName("length")->Arg(100)->Arg(2000)->Arg(23170);

// Baseline: a plain float accumulation (SSE, one rounding per operation, no checks).
void BM_Plain_Float_Loop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  for (auto _ : state) {
    float s = 0.0f;
    for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Plain_Float_Loop)->ArgName("length")->Arg(100)->Arg(2000)->Arg(23170);

// The two heap copies of one rendezvous: a row and the vector.
void BM_Two_Heap_Copies(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  const kvoren::RADKOVA_MATICE v1(1, static_cast<std::int32_t>(n), a.data());
  const kvoren::RADKOVA_MATICE v2(1, static_cast<std::int32_t>(n), b.data());
  for (auto _ : state) {
    kvoren::POINTER c1 = kvoren::POINTER::New_Copy(v1);
    kvoren::POINTER c2 = kvoren::POINTER::New_Copy(v2);
    benchmark::DoNotOptimize(c1->Elements());
    benchmark::DoNotOptimize(c2->Elements());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * n * sizeof(float)));
}
BENCHMARK(BM_Two_Heap_Copies)->ArgName("length")->Arg(100)->Arg(2000)->Arg(23170);

// Baseline: the same bytes with malloc and memcpy.
void BM_Two_Mallocs_And_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  for (auto _ : state) {
    void* c1 = std::malloc(n * sizeof(float));
    void* c2 = std::malloc(n * sizeof(float));
    std::memcpy(c1, a.data(), n * sizeof(float));
    std::memcpy(c2, b.data(), n * sizeof(float));
    benchmark::DoNotOptimize(c1);
    benchmark::DoNotOptimize(c2);
    std::free(c1);
    std::free(c2);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * n * sizeof(float)));
}
BENCHMARK(BM_Two_Mallocs_And_Memcpy)->ArgName("length")->Arg(100)->Arg(2000)->Arg(23170);

}  // namespace

BENCHMARK_MAIN();
