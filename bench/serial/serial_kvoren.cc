// The serial peers' arithmetic and output; compiled without contraction, so that the product and
// the sum of a step stay two roundings in source order.
#include "bench/serial/serial_kvoren.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>

#include "rendezvous/textio/real_image.h"

namespace serial {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the step arithmetic needs a long double with a 64-bit significand");

bool Dot_Product(const float* row, const float* vector, int n, float& out) {
  float sum = 0.0f;
  for (int j = 0; j < n; ++j) {
    // The product of two 32-bit reals has at most 48 significant bits: exact in double.
    const double product = static_cast<double>(row[j]) * vector[j];
    sum = static_cast<float>(static_cast<long double>(sum) + product);
    if (!std::isfinite(sum)) return false;
  }
  out = sum;
  return true;
}

namespace {

// The step of Dot_Product: the exact product added with a 64-bit significand, rounded to 32 bits.
inline float Step(float sum, float a, float b) {
  const double product = static_cast<double>(a) * b;
  return static_cast<float>(static_cast<long double>(sum) + product);
}

}  // namespace

// Eight rows at a time: each step of a row waits for the previous one (an x87 addition and a
// round trip through memory to round to 32 bits), so eight independent chains keep the unit busy.
// A sum that is not finite stays so (the products are finite), so a row is checked once, at its
// end.
int Dot_Products(const float* matrix, const float* vector, int n, int rows, float* out) {
  constexpr int kSide_By_Side = 8;
  int i = 0;
  for (; i + kSide_By_Side <= rows; i += kSide_By_Side) {
    const float* const r = matrix + static_cast<std::size_t>(i) * n;
    float s[kSide_By_Side] = {};
    for (int j = 0; j < n; ++j) {
      const float v = vector[j];
#pragma GCC unroll 8
      for (int k = 0; k < kSide_By_Side; ++k)
        s[k] = Step(s[k], r[static_cast<std::size_t>(k) * n + j], v);
    }
    for (int k = 0; k < kSide_By_Side; ++k) {
      if (!std::isfinite(s[k])) return i + k;
      out[i + k] = s[k];
    }
  }
  for (; i < rows; ++i) {
    if (!Dot_Product(matrix + static_cast<std::size_t>(i) * n, vector, n, out[i])) return i;
  }
  return rows;
}

void Reals_Release::operator()(float* p) const {
  if (bytes >= kHuge_Page) {
    munmap(p, bytes);
  } else {
    ::operator delete(p);
  }
}

Reals Reserve_Reals(std::size_t count) {
  const std::size_t bytes = count * sizeof(float);
  if (bytes < kHuge_Page) {
    return Reals(static_cast<float*>(::operator new(bytes == 0 ? 1 : bytes)), {bytes});
  }
  // A reservation one huge page longer, cut to a huge-page boundary at both ends.
  const std::size_t rounded = (bytes + kHuge_Page - 1) / kHuge_Page * kHuge_Page;
  void* base = mmap(nullptr, rounded + kHuge_Page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kHuge_Page - 1) / kHuge_Page * kHuge_Page;
  if (aligned != start) munmap(base, aligned - start);
  if (aligned + rounded != start + rounded + kHuge_Page) {
    munmap(reinterpret_cast<void*>(aligned + rounded), start + kHuge_Page - aligned);
  }
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);  // advice only
  return Reals(reinterpret_cast<float*>(aligned), {rounded});
}

void Append_Result(std::string& out, float v) {
  char image[rendezvous::textio::kMax_Image];
  out.append(image, rendezvous::textio::Real_Image(static_cast<double>(v), 2, 5, 3, image));
  out += "\r\n";
}

bool Write_All(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Fail(std::string_view out, const char* what) {
  Write_All(out);
  std::fprintf(stderr, "serial peer: %s\n", what);
  return 1;
}

}  // namespace serial
