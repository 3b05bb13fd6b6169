// Get (real) throughput on matrix text: eight reals a line written like -1.234567E+02, read to
// the end of the input. From a regular file (block reads), from a pipe (peek and drain), from
// memory (the cutting and conversion alone) and on the byte-by-byte path; the programs' own road,
// rendezvous::textio::Get on standard input, once over a regular file of eight copies of the text;
// beside them the standard from_chars over the same bytes and one read(2) per byte, the cost block
// reading avoids. Then the same values with 17 significant digits, and in fixed point with three
// decimals, from memory, beside from_chars.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/matrix_text.h"
#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"
#include "textio/internal/input_file_paths.h"

namespace {

using bench::Matrix_Text;

// The text in a temporary file, removed when the benchmark exits.
char g_file_name[] = "/tmp/get_bench_XXXXXX";
const std::string& Matrix_File() {
  static const std::string path = [] {
    const int fd = mkstemp(g_file_name);
    const std::string& t = Matrix_Text();
    if (fd < 0 || write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(g_file_name); });
    return std::string(g_file_name);
  }();
  return path;
}

// Reads reals until END_ERROR; returns how many.
std::size_t Read_All(rendezvous::textio::Input_File& in) {
  std::size_t n = 0;
  double sum = 0, v;
  try {
    for (;;) {
      in.Get(v);
      sum += v;
      ++n;
    }
  } catch (const rendezvous::errors::End_Error&) {
  }
  benchmark::DoNotOptimize(sum);
  return n;
}

void Finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Get from a regular file: 64 KiB preads, the offset put back at the release.
void BM_Get_Real_Regular_File(benchmark::State& state) {
  const std::string& path = Matrix_File();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    rendezvous::textio::Input_File in = rendezvous::textio::Input_File::Open_Descriptor(fd);
    benchmark::DoNotOptimize(Read_All(in));
    in.Release();
    close(fd);
  }
  Finish(state, Matrix_Text().size());
}
BENCHMARK(BM_Get_Real_Regular_File)->Unit(benchmark::kMillisecond);

// rendezvous::textio::Get on standard input (the road of the programs: the process's one reader,
// set up on the first Get) with standard input a regular file of eight copies of the matrix text,
// read once to the end: that reader cannot be read again once it has met the end, so there is one
// iteration, of 64 MiB. Standard input is put back afterwards.
void BM_Get_Real_Standard_Input_Regular_File(benchmark::State& state) {
  char name[] = "/tmp/get_bench_stdin_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  unlink(name);
  const std::string& t = Matrix_Text();
  constexpr int kCopies = 8;
  for (int i = 0; i < kCopies; ++i)
    if (write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  const int saved = dup(0);
  if (saved < 0 || dup2(fd, 0) != 0) std::abort();
  close(fd);
  std::size_t n = 0;
  for (auto _ : state) {
    double sum = 0, v;
    try {
      for (;;) {
        rendezvous::textio::Get(v);
        sum += v;
        ++n;
      }
    } catch (const rendezvous::errors::End_Error&) {
    }
    benchmark::DoNotOptimize(sum);
  }
  rendezvous::textio::Release_Standard_Input();
  dup2(saved, 0);
  close(saved);
  // A repetition in the same process finds the reader at the end already and reads nothing.
  if (n == 0) {
    state.SkipWithError("standard input was read to its end by an earlier run of this case");
    return;
  }
  // No counter of the items: the CSV output needs the same counters in every case of a run.
  Finish(state, kCopies * t.size());
}
BENCHMARK(BM_Get_Real_Standard_Input_Regular_File)->Iterations(1)->Unit(benchmark::kMillisecond);

// Get from a pipe that a writer thread fills: tee into a private pipe, drain what was used.
void BM_Get_Real_Pipe(benchmark::State& state) {
  const std::string& text = Matrix_Text();
  for (auto _ : state) {
    int p[2];
    if (pipe(p) != 0) std::abort();
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(p[1], text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(p[1]);
    });
    rendezvous::textio::Input_File in = rendezvous::textio::Input_File::Open_Descriptor(p[0]);
    benchmark::DoNotOptimize(Read_All(in));
    writer.join();
    close(p[0]);
  }
  Finish(state, text.size());
}
BENCHMARK(BM_Get_Real_Pipe)->Unit(benchmark::kMillisecond);

// Get over `text` in memory: cutting and conversion with no system call.
void Get_Over_Memory(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    state.PauseTiming();
    rendezvous::textio::Input_File in = rendezvous::textio::Input_File::Open_Text(text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Read_All(in));
  }
  Finish(state, text.size());
}

// Get from memory over the matrix text: the fast path's ceiling.
void BM_Get_Real_Memory(benchmark::State& state) {
  Get_Over_Memory(state, Matrix_Text());
}
BENCHMARK(BM_Get_Real_Memory)->Unit(benchmark::kMillisecond);

// The byte-by-byte path over memory: what every Get costs without the fast path.
void BM_Get_Real_Memory_Slow_Path(benchmark::State& state) {
  const std::string& text = Matrix_Text();
  for (auto _ : state) {
    state.PauseTiming();
    rendezvous::textio::Input_File in = rendezvous::textio::internal::Open_Text(
        text, rendezvous::textio::internal::Path_Enum::Slow_Only);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Read_All(in));
  }
  Finish(state, text.size());
}
BENCHMARK(BM_Get_Real_Memory_Slow_Path)->Unit(benchmark::kMillisecond);

// Baseline: std::from_chars over `text`, skipping one separator after each number.
void From_Chars_Over(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + text.size();
    double sum = 0, v;
    while (p < end) {
      const auto r = std::from_chars(p, end, v);
      sum += v;
      p = r.ptr + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  Finish(state, text.size());
}

// Baseline: std::from_chars over the matrix text.
void BM_From_Chars_Baseline(benchmark::State& state) {
  From_Chars_Over(state, Matrix_Text());
}
BENCHMARK(BM_From_Chars_Baseline)->Unit(benchmark::kMillisecond);

// The same values written with 17 significant digits (the round-trip form of a double), 8 MiB:
// too many digits for the one-operation road, so the 64 x 128-bit product reads them.
const std::string& Long_Digits_Text() {
  static const std::string text = bench::Reals_Text(16);
  return text;
}

// Get from memory over the 17-digit text.
void BM_Get_Real_Memory_17_Digits(benchmark::State& state) {
  Get_Over_Memory(state, Long_Digits_Text());
}
BENCHMARK(BM_Get_Real_Memory_17_Digits)->Unit(benchmark::kMillisecond);

// Baseline: std::from_chars over the 17-digit text.
void BM_From_Chars_17_Digits(benchmark::State& state) {
  From_Chars_Over(state, Long_Digits_Text());
}
BENCHMARK(BM_From_Chars_17_Digits)->Unit(benchmark::kMillisecond);

// 8 MiB of the same kind of values written in fixed point with three decimals (like -123.457),
// 8 a line: several digits before the point and no exponent, a shape that the word lexer leaves
// to the byte lexer; what trying the word lexer first costs the items it does not take.
const std::string& Fixed_Point_Text() {
  static const std::string text = bench::Reals_Text(3, 'f');
  return text;
}

// Get from memory over the fixed-point text.
void BM_Get_Real_Memory_Fixed_Point(benchmark::State& state) {
  Get_Over_Memory(state, Fixed_Point_Text());
}
BENCHMARK(BM_Get_Real_Memory_Fixed_Point)->Unit(benchmark::kMillisecond);

// Baseline: std::from_chars over the fixed-point text.
void BM_From_Chars_Fixed_Point(benchmark::State& state) {
  From_Chars_Over(state, Fixed_Point_Text());
}
BENCHMARK(BM_From_Chars_Fixed_Point)->Unit(benchmark::kMillisecond);

// Baseline: one read(2) of one byte per byte of a regular file (the first 256 KiB).
void BM_Read_One_Byte_Per_Call(benchmark::State& state) {
  const std::string& path = Matrix_File();
  constexpr std::size_t kBytes = 256 * 1024;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    char c;
    for (std::size_t i = 0; i < kBytes; ++i) benchmark::DoNotOptimize(read(fd, &c, 1));
    close(fd);
  }
  Finish(state, kBytes);
}
BENCHMARK(BM_Read_One_Byte_Per_Call)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
