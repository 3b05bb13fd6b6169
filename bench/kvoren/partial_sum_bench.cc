// The worker's hot paths: the dot product with its per-step rounding, and the two copies made
// while the caller is held (alone, and as successive workers take them from a fresh arena).
// Baselines beside them: a plain float loop (what the compiler does with `s += a[k] * b[k]`) and
// memcpy of the same bytes. And the main procedure's first writes to a freshly reserved matrix,
// with and without its rows made resident a band at a time ahead of them.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kvoren/copy_arena.h"
#include "kvoren/matice.h"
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

// The two copies of one rendezvous, a row and the vector, into storage taken once.
void BM_Two_Copies(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  const kvoren::RADKOVA_MATICE v1(1, static_cast<std::int32_t>(n), a.data());
  const kvoren::RADKOVA_MATICE v2(1, static_cast<std::int32_t>(n), b.data());
  std::vector<float> s1(n), s2(n);
  for (auto _ : state) {
    kvoren::POINTER c1 = kvoren::POINTER::New_Copy(v1, s1);
    kvoren::POINTER c2 = kvoren::POINTER::New_Copy(v2, s2);
    benchmark::DoNotOptimize(c1->Elements());
    benchmark::DoNotOptimize(c2->Elements());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * n * sizeof(float)));
}
BENCHMARK(BM_Two_Copies)->ArgName("length")->Arg(100)->Arg(2000)->Arg(23170);

// The two copies of successive workers, taken one after another from a fresh arena for every
// batch of 64 workers (made and unmapped untimed), as the hand-out makes them. prepared:1 is the
// program's way: after its copies each worker keeps the storage ahead resident
// (Copy_Arena::Keep_Resident_Ahead, untimed, as it runs after the rendezvous), so the timed
// copies find their pages resident; prepared:0 leaves the page faults to the copies. Only the
// copies are timed; an iteration is one batch, and items are workers.
void BM_Successive_Workers_Copies(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  const bool prepared = state.range(1) != 0;
  constexpr int kWorkers = 64;
  const std::size_t step = kvoren::Copy_Arena::Bytes_For(2, n);
  std::vector<float> a = Random_Reals(static_cast<std::size_t>(n), 1);
  std::vector<float> b = Random_Reals(static_cast<std::size_t>(n), 2);
  const kvoren::RADKOVA_MATICE v1(1, static_cast<std::int32_t>(n), a.data());
  const kvoren::RADKOVA_MATICE v2(1, static_cast<std::int32_t>(n), b.data());
  for (auto _ : state) {
    std::chrono::duration<double> copying{0};
    kvoren::Copy_Arena arena(kWorkers * step);
    for (int k = 0; k < kWorkers; ++k) {
      const auto start = std::chrono::steady_clock::now();
      kvoren::POINTER c1 = kvoren::POINTER::New_Copy(v1, arena.Take(n));
      kvoren::POINTER c2 = kvoren::POINTER::New_Copy(v2, arena.Take(n));
      copying += std::chrono::steady_clock::now() - start;
      benchmark::DoNotOptimize(c1->Elements());
      benchmark::DoNotOptimize(c2->Elements());
      if (prepared) arena.Keep_Resident_Ahead(step);
    }
    state.SetIterationTime(copying.count());
  }
  state.SetItemsProcessed(state.iterations() * kWorkers);  // workers served per second
  state.SetBytesProcessed(state.iterations() * kWorkers * 2 * n *
                          static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(BM_Successive_Workers_Copies)
    ->ArgNames({"length", "prepared"})
    ->ArgsProduct({{2000, 4000, 23170}, {0, 1}})
    ->UseManualTime();

// The hand-out's copies made one after another, each by the next of `threads` workers in turn
// (a turn counter passes from worker to worker, as the caller's calls do), each worker keeping
// the storage ahead resident right after its copies while the next workers copy: claimed:1 is the
// program's way (one resident end, each page made resident once, Copy_Arena::Keep_Resident_Ahead);
// claimed:0 every worker making the next three copies' storage resident from its own copies' end
// (MADV_POPULATE_WRITE), so that workers close in time walk the same pages. Only the copies are
// timed (the caller's held time); a fresh arena for each iteration of 1024 workers (mapped and
// unmapped untimed); items are workers.
void BM_Turns_Of_Copies_Beside_Storage_Kept_Ahead(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const bool claimed = state.range(1) != 0;
  constexpr std::size_t kWorkers = 1024;
  constexpr std::int32_t kReals = 4000;  // each copy's, as at order 4000
  const std::size_t step = kvoren::Copy_Arena::Bytes_For(2, kReals);
  const std::vector<float> source = Random_Reals(kReals, 3);
  const kvoren::RADKOVA_MATICE v(1, kReals, const_cast<float*>(source.data()));
  for (auto _ : state) {
    kvoren::Copy_Arena arena((kWorkers + 8) * step);
    if (arena.Data() == nullptr) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::atomic<std::size_t> turn{0};
    std::vector<double> copying(threads, 0.0);
    const auto work = [&](std::size_t t) {
      for (std::size_t k = t; k < kWorkers; k += threads) {
        while (turn.load(std::memory_order_acquire) != k) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        const kvoren::POINTER c1 = kvoren::POINTER::New_Copy(v, arena.Take(kReals));
        const kvoren::POINTER c2 = kvoren::POINTER::New_Copy(v, arena.Take(kReals));
        copying[t] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        turn.store(k + 1, std::memory_order_release);
        benchmark::DoNotOptimize(c1->Elements());
        if (claimed) {
          arena.Keep_Resident_Ahead(step);
        } else {
          // From the page after the one the copies end in.
          auto* const end = reinterpret_cast<unsigned char*>(c2->Elements() + kReals);
          const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(end) + 4095) & ~4095ul;
          const std::uintptr_t to =
              (reinterpret_cast<std::uintptr_t>(end) + 3 * step + 4095) & ~4095ul;
          const auto limit = reinterpret_cast<std::uintptr_t>(arena.Data()) + arena.Size();
          if (from < std::min(to, limit)) {
            madvise(reinterpret_cast<void*>(from), std::min(to, limit) - from, MADV_POPULATE_WRITE);
          }
        }
      }
    };
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) others.emplace_back(work, t);
    work(0);
    for (std::thread& t : others) t.join();
    double total = 0;
    for (double c : copying) total += c;
    state.SetIterationTime(total);
  }
  state.SetItemsProcessed(state.iterations() * kWorkers);
}
BENCHMARK(BM_Turns_Of_Copies_Beside_Storage_Kept_Ahead)
    ->ArgNames({"threads", "claimed"})
    ->ArgsProduct({{4, 8}, {0, 1}})
    ->UseManualTime();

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

// A new matrix of the given order written row by row, one element per page touched, as the
// reading writes it: page faults alone (prepared:0) or a resident band of 1 MiB of rows made
// ahead (prepared:1), as the program does.
void BM_Fresh_Matrix_First_Writes(benchmark::State& state) {
  const auto rad = static_cast<std::int32_t>(state.range(0));
  const bool prepared = state.range(1) != 0;
  // A fixed threshold: otherwise the allocator keeps a freed matrix for the next iteration, whose
  // pages are then resident already, unlike the program's one matrix.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::int32_t band = std::max<std::int32_t>(1, (1 << 20) / (rad * 4));
  for (auto _ : state) {
    kvoren::MATICE x(rad);
    for (std::int32_t i = 1; i <= rad; ++i) {
      if (prepared && (i - 1) % band == 0) x.Prepare_Rows(i, i + band - 1);
      float* row = x.Row(i).Elements();
      for (std::int32_t j = 0; j < rad; j += 1024) row[j] = 1.0f;
    }
    benchmark::DoNotOptimize(x.Row(rad).Elements());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{rad} * rad * 4);
}
BENCHMARK(BM_Fresh_Matrix_First_Writes)
    ->ArgNames({"order", "prepared"})
    ->ArgsProduct({{2000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
