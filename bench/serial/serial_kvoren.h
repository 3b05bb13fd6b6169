// The serial matrix-vector peers: the product program's job done on one thread, as comparison
// points for its run time. Each peer differs only in how it reads its input; the job is written
// once here (`Run`).
//
// The job, as the product program does it: write the order prompt; read the order N; write the
// matrix prompt; read N x N reals row by row; write the vector prompt; read N reals; write one
// result per row, the dot product of that row and the vector in the 12-character image
// " 1.70000E+01" followed by CR LF. Each step of a dot product forms the product of two 32-bit
// reals exactly, adds it to the running sum with a 64-bit significand, and rounds the sum to a
// 32-bit real. A real read is rounded to 32 bits; one beyond the 32-bit range, or malformed, ends
// the reading with the line "VADNY TYP". An order of 0 or less gives the three prompts only.
//
// What the peers leave out: based reals (16#F.8#) and underscores are read as malformed (except by
// the peer that reads with the console layer's Get, which reads them as the product does); a
// missing or malformed order, the end of the input inside the matrix or vector, an order whose
// matrix exceeds 2147483647 bytes and an overflowing sum are reported on standard error with exit
// status 1 (the product program has its own report for those). The output is written once, at
// the end.
//
// Usage of a reader R with Run:
//   bool R::Read_Order(int& n);            false: no integer could be read
//   Read_Status R::Read_Real(double& v);   the next real, or why there is none
// or, in place of Read_Real, a reader that narrows and stores a whole run itself:
//   Read_Status R::Read_Reals(float* out, long n);
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace serial {

enum class Read_Status {
  kOk,         // v holds the real read
  kMalformed,  // the next item is no real, or beyond the 64-bit range
  kEnd,        // the input ended before another item
  kRefused,    // the system refused a read of standard input
};

inline constexpr std::string_view kOrder_Prompt = "zadej rad integer\r\n";
inline constexpr std::string_view kMatrix_Prompt = "zadej realove prvky matice\r\n";
inline constexpr std::string_view kVector_Prompt = "zadej realove prvky vektoru\r\n";
inline constexpr std::string_view kMalformed_Line = "VADNY TYP\r\n";

// True for the bytes that separate items: space, tab, and the line and page ends.
inline bool Is_Separator(char c) {
  // One bit per byte below 33: tab, LF, VT, FF, CR (9 .. 13) and space (32).
  const auto u = static_cast<unsigned char>(c);
  return u <= 32 && ((std::uint64_t{0x100003E00} >> u) & 1) != 0;
}

// Rounds v to a 32-bit real, ties to even; false when it is beyond the 32-bit range after
// rounding.
inline bool Narrow(double v, float& out) {
  out = static_cast<float>(v);
  return std::isfinite(out);
}

// The dot product of row[0 .. n) and vector[0 .. n) by the step arithmetic above; false when a
// rounded sum is not finite.
bool Dot_Product(const float* row, const float* vector, int n, float& out);

// The dot products of rows 0 .. rows - 1 of the n-column matrix and the vector into out[0 ..
// rows), the same values as Dot_Product. Returns the number of rows before the first whose sum is
// not finite (rows when there is none); out holds those. Several rows run side by side, so that
// their step chains overlap.
int Dot_Products(const float* matrix, const float* vector, int n, int rows, float* out);

// Storage for `count` 32-bit reals, not initialised, released with the pointer. Large blocks are
// asked for in huge pages where the system offers them (a fault per 2 MiB, not per 4 KiB).
inline constexpr std::size_t kHuge_Page = std::size_t{2} << 20;
struct Reals_Release {
  std::size_t bytes;
  void operator()(float* p) const;
};
using Reals = std::unique_ptr<float[], Reals_Release>;
Reals Reserve_Reals(std::size_t count);

// Appends the image of v (Fore 2, Aft 5, Exp 3) and CR LF.
void Append_Result(std::string& out, float v);

// Writes all of text to standard output; false when the system refuses.
bool Write_All(std::string_view text);

// Writes the output so far, reports a failure the peers do not model on standard error, and
// returns exit status 1.
int Fail(std::string_view out, const char* what);

// Reads n reals into out[0 .. n). Returns kOk, or the status that ended the reading.
template <class Reader>
Read_Status Read_Reals(Reader& reader, float* out, long n) {
  if constexpr (requires { reader.Read_Reals(out, n); }) {
    return reader.Read_Reals(out, n);
  } else {
    for (long k = 0; k < n; ++k) {
      double v;
      Read_Status status = reader.Read_Real(v);
      if (status != Read_Status::kOk) return status;
      if (!Narrow(v, out[k])) return Read_Status::kMalformed;
    }
    return Read_Status::kOk;
  }
}

// The whole job; returns the process exit status.
template <class Reader>
int Run(Reader& reader) {
  std::string out(kOrder_Prompt);
  int n = 0;
  if (!reader.Read_Order(n)) return Fail(out, "no order could be read");
  if (n > 0 && static_cast<long long>(n) * n * 4 > 2147483647) {
    return Fail(out, "the matrix of this order exceeds 2147483647 bytes");
  }
  const int order = n > 0 ? n : 0;
  const long elements = static_cast<long>(order) * order;
  const Reals matrix = Reserve_Reals(static_cast<std::size_t>(elements));
  const Reals vector = Reserve_Reals(static_cast<std::size_t>(order));
  out += kMatrix_Prompt;
  Read_Status status = Read_Reals(reader, matrix.get(), elements);
  if (status == Read_Status::kOk) {
    out += kVector_Prompt;
    status = Read_Reals(reader, vector.get(), order);
  }
  if (status == Read_Status::kMalformed) out += kMalformed_Line;
  if (status == Read_Status::kEnd) return Fail(out, "the input ended early");
  if (status == Read_Status::kRefused) return Fail(out, "standard input refused a read");
  if (status == Read_Status::kOk) {
    const Reals results = Reserve_Reals(static_cast<std::size_t>(order));
    const int done = Dot_Products(matrix.get(), vector.get(), order, order, results.get());
    for (int i = 0; i < done; ++i) Append_Result(out, results[i]);
    if (done != order) return Fail(out, "a dot product overflowed");
  }
  return Write_All(out) ? 0 : Fail({}, "standard output refused the results");
}

}  // namespace serial
