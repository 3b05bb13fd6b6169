// The worker's hot paths: the dot product with its per-step rounding, and the two heap copies made
// while the caller is held (alone, and as successive workers make them into fresh storage).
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

#include "kvoren/copy_heap.h"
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

// The two copies of successive workers, made one after another as the hand-out makes them, into
// storage that starts fresh for every batch of 64 workers (the batch's storage is given back to
// the system between batches, untimed). prepared:1 is the program's way: after its copies each
// worker makes resident the storage of the next copies (Prepare_Heap_Ahead, untimed, as it runs
// after the rendezvous), so the timed copies find their pages resident; prepared:0 leaves the
// page faults to the copies. Only the copies are timed; an iteration is one batch, and items are
// workers.
void BM_Successive_Workers_Copies(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool prepared = state.range(1) != 0;
  constexpr int kWorkers = 64;
  kvoren::Tune_Heap_For_Copies();
  const kvoren::Heap_Step_For_Copies copies_step;
  std::vector<float> a = Random_Reals(n, 1), b = Random_Reals(n, 2);
  const kvoren::RADKOVA_MATICE v1(1, static_cast<std::int32_t>(n), a.data());
  const kvoren::RADKOVA_MATICE v2(1, static_cast<std::int32_t>(n), b.data());
  std::vector<kvoren::POINTER> copies;
  copies.reserve(2 * kWorkers);
  for (auto _ : state) {
    std::chrono::duration<double> copying{0};
    kvoren::Heap_Ahead heap_ahead;
    for (int k = 0; k < kWorkers; ++k) {
      const auto start = std::chrono::steady_clock::now();
      kvoren::POINTER c1 = kvoren::POINTER::New_Copy(v1);
      kvoren::POINTER c2 = kvoren::POINTER::New_Copy(v2);
      copying += std::chrono::steady_clock::now() - start;
      if (prepared) heap_ahead.Prepare(*c1, *c2);
      copies.push_back(std::move(c1));
      copies.push_back(std::move(c2));
    }
    copies.clear();
    malloc_trim(0);
    state.SetIterationTime(copying.count());
  }
  state.SetItemsProcessed(state.iterations() * kWorkers);  // workers served per second
  state.SetBytesProcessed(state.iterations() * kWorkers *
                          static_cast<std::int64_t>(2 * n * sizeof(float)));
}
BENCHMARK(BM_Successive_Workers_Copies)
    ->ArgNames({"length", "prepared"})
    ->ArgsProduct({{2000, 4000, 23170}, {0, 1}})
    ->UseManualTime();

// The hand-out's copies made one after another, each by the next of `threads` workers in turn
// (a turn counter passes from worker to worker, as the caller's calls do), each worker keeping
// the storage ahead resident right after its copies while the next workers copy: claimed:1 is the
// program's way (one claimed end, each page made resident once, Heap_Ahead::Prepare); claimed:0
// the former way, every worker making the next three copies' storage resident from its own
// copies' end (MADV_POPULATE_WRITE), so that workers close in time walk the same pages. Only the
// copies are timed (the caller's held time); fresh storage for each iteration of 1024 workers
// (mapped and given back untimed); items are workers.
void BM_Turns_Of_Copies_Beside_Storage_Kept_Ahead(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const bool claimed = state.range(1) != 0;
  constexpr std::size_t kWorkers = 1024;
  constexpr std::int32_t kReals = 4000;  // each copy's, as at order 4000
  constexpr std::size_t kSpan = 2 * kReals * sizeof(float);
  const std::size_t bytes = (kWorkers + 8) * kSpan;
  const std::vector<float> source = Random_Reals(2 * kReals, 3);
  for (auto _ : state) {
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    madvise(region, bytes, MADV_NOHUGEPAGE);
    auto* base = static_cast<unsigned char*>(region);
    kvoren::Heap_Ahead heap_ahead;
    std::atomic<std::size_t> turn{0};
    std::vector<double> copying(threads, 0.0);
    const auto work = [&](std::size_t t) {
      for (std::size_t k = t; k < kWorkers; k += threads) {
        while (turn.load(std::memory_order_acquire) != k) std::this_thread::yield();
        auto* v_1 = reinterpret_cast<float*>(base + k * kSpan);
        const auto start = std::chrono::steady_clock::now();
        std::copy_n(source.data(), 2 * kReals, v_1);  // the two copies, V_2 right after V_1
        copying[t] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        turn.store(k + 1, std::memory_order_release);
        const kvoren::RADKOVA_MATICE c1(1, kReals, v_1), c2(1, kReals, v_1 + kReals);
        if (claimed) {
          heap_ahead.Prepare(c1, c2);
        } else {
          // From the page after the one the copies end in, as the former way did.
          const std::size_t from = ((k + 1) * kSpan + 4095) & ~std::size_t{4095};
          const std::size_t to = ((k + 4) * kSpan + 4095) & ~std::size_t{4095};
          madvise(base + from, to - from, MADV_POPULATE_WRITE);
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
    munmap(region, bytes);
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
