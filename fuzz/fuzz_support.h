// What the fuzz targets share: running one Get of rendezvous::textio::Input_File into an Outcome,
// and comparing two outcomes, trapping (so that libFuzzer reports and saves the input) on any
// difference after printing what differed.
//
// Comparison rules: the kind (value, DATA_ERROR, END_ERROR), the bytes read and the look-ahead
// must be equal; an integer value must be equal; a real value must be bitwise equal (the sign of
// a zero included) unless the expected outcome is marked inexact, in which case it must have the
// same sign and lie within kInexact_Tolerance of it, relatively, and a value that close to the
// edge of the 64-bit range may also be a DATA_ERROR.
//
// Threads: none; everything runs on libFuzzer's thread.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fuzz/model_reader.h"
#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"

namespace textio_fuzz {

inline constexpr double kInexact_Tolerance = 0x1p-45;

template <typename T>
Outcome Get_One(rendezvous::textio::Input_File& in) {
  Outcome o;
  T v{};
  try {
    in.Get(v);
  } catch (const rendezvous::errors::Data_Error&) {
    o.kind = Kind_Enum::Data_Error;
  } catch (const rendezvous::errors::End_Error&) {
    o.kind = Kind_Enum::End_Error;
  }
  if (o.kind == Kind_Enum::Value) {
    if constexpr (sizeof(T) == sizeof(double))
      o.real = v;
    else
      o.integer = v;
  }
  o.bytes_read = in.Bytes_Read();
  o.look_ahead = in.Look_Ahead();
  return o;
}

inline Outcome Get_Kind(rendezvous::textio::Input_File& in, bool real) {
  return real ? Get_One<double>(in) : Get_One<std::int32_t>(in);
}

inline bool Near_Range_Edge(double v) {
  return std::fabs(v) > 0x1p1020 || (v != 0 && std::fabs(v) < 0x1p-1000);
}

inline bool Same_Value(const Outcome& want, const Outcome& got, bool real) {
  if (!real) return want.integer == got.integer;
  if (want.exact)
    return std::bit_cast<std::uint64_t>(want.real) == std::bit_cast<std::uint64_t>(got.real);
  if (std::signbit(want.real) != std::signbit(got.real)) return false;
  if (want.real == 0) return got.real == 0;
  if (Near_Range_Edge(want.real)) return true;
  return std::fabs(got.real - want.real) <= kInexact_Tolerance * std::fabs(want.real);
}

inline bool Same(const Outcome& want, const Outcome& got, bool real) {
  if (want.bytes_read != got.bytes_read || want.look_ahead != got.look_ahead) return false;
  if (want.kind != got.kind) {
    // An inexact value at the edge of the range may overflow on the other side.
    return real && !want.exact && want.kind == Kind_Enum::Value &&
           got.kind == Kind_Enum::Data_Error && Near_Range_Edge(want.real);
  }
  return want.kind != Kind_Enum::Value || Same_Value(want, got, real);
}

inline void Print_Outcome(const char* name, const Outcome& o, bool real) {
  std::fprintf(stderr, "  %-6s %s", name, Kind_Name(o.kind));
  if (o.kind == Kind_Enum::Value) {
    if (real)
      std::fprintf(stderr, " %a%s", o.real, o.exact ? "" : " (approximate)");
    else
      std::fprintf(stderr, " %d", o.integer);
  }
  std::fprintf(stderr, ", bytes read %llu, look-ahead %d\n",
               static_cast<unsigned long long>(o.bytes_read), o.look_ahead);
}

// Traps when `got` differs from `want`; `what` names the two sides ("fast vs slow").
inline void Expect_Same(const char* what, const Outcome& want, const Outcome& got, bool real,
                        int get_number) {
  if (Same(want, got, real)) return;
  std::fprintf(stderr, "%s differ at Get number %d (%s):\n", what, get_number,
               real ? "real" : "integer");
  Print_Outcome("want", want, real);
  Print_Outcome("got", got, real);
  __builtin_trap();
}

// Bounds the Gets of one input: every Get that returns a value consumes at least one byte, so an
// input of n bytes needs at most n + 2 of them; a DATA_ERROR that consumes nothing repeats.
inline int Get_Bound(std::size_t size) {
  return static_cast<int>(size) + 2;
}

// Calls `step(n)` for n = 1, 2, ... (one Get, or one Get on each side, returning the outcome
// taken as the reference) until that outcome is END_ERROR, or three in a row have consumed
// nothing (a DATA_ERROR that would repeat), or Get_Bound(size) calls have been made.
template <typename Step>
void For_Each_Get(std::size_t size, Step step) {
  int stalled = 0;
  std::uint64_t before = 0;
  for (int n = 1; n <= Get_Bound(size); ++n) {
    const Outcome o = step(n);
    if (o.kind == Kind_Enum::End_Error) return;
    stalled = o.bytes_read == before ? stalled + 1 : 0;
    if (stalled == 3) return;
    before = o.bytes_read;
  }
}

// Reads `text` with Gets of one kind until END_ERROR (and once more), holding the reader (both
// cutting paths enabled, as for standard input) against the model at every Get.
inline void Check_One_Kind(std::string_view text, bool real) {
  rendezvous::textio::Input_File in = rendezvous::textio::Input_File::Open_Text(text);
  Model_Reader model(text);
  auto model_get = [&] { return real ? model.Get_Real() : model.Get_Integer(); };
  For_Each_Get(text.size(), [&](int n) {
    const Outcome want = model_get();
    Expect_Same("model vs reader", want, Get_Kind(in, real), real, n);
    if (want.kind == Kind_Enum::End_Error)  // END_ERROR repeats
      Expect_Same("model vs reader", model_get(), Get_Kind(in, real), real, n + 1);
    return want;
  });
}

}  // namespace textio_fuzz

#endif  // FUZZ_FUZZ_SUPPORT_H_
