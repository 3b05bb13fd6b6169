// An independent model of the worker's arithmetic, for tests only.
//
// It computes with exact binary fixed point in plain integers, not with long double: a value is a
// sign and a 640-bit magnitude whose lowest bit weighs 2^-330, wide enough for every 32-bit real,
// every exact product of two (down to 2^-298, up to 2^256) and their sums. The rounding rules of a
// step are applied explicitly:
//   Round(x, 64 significant bits, nearest even), then Round(that, 24 significant bits with the
//   subnormal floor 2^-149, nearest even); a result of 2^128 or more is an overflow.
// Reference_Dot runs the whole sum of one worker from +0.0.
#ifndef TESTING_EXACT_REFERENCE_H_
#define TESTING_EXACT_REFERENCE_H_

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace test_support {

class Exact {
 public:
  static constexpr int kWords = 10;
  static constexpr int kBias = 330;  // bit b weighs 2^(b - kBias)

  static Exact Zero(bool negative) {
    Exact x;
    x.negative_ = negative;
    return x;
  }

  // The value of a finite 32-bit real.
  static Exact From_Float(float f) {
    std::uint32_t m;
    int e;
    bool negative;
    Decompose(f, m, e, negative);
    Exact x = Zero(negative);
    x.Add_Shifted(m, e + kBias);
    return x;
  }

  // The exact product of two finite 32-bit reals.
  static Exact Product(float a, float b) {
    std::uint32_t ma, mb;
    int ea, eb;
    bool na, nb;
    Decompose(a, ma, ea, na);
    Decompose(b, mb, eb, nb);
    Exact x = Zero(na != nb);
    x.Add_Shifted(std::uint64_t{ma} * mb, ea + eb + kBias);
    return x;
  }

  // The exact sum; an exact zero is +0 unless both operands are negative (zeros).
  static Exact Sum(const Exact& x, const Exact& y) {
    if (x.negative_ == y.negative_) {
      Exact r = x;
      r.Add_Magnitude(y);
      return r;
    }
    const int order = Compare_Magnitude(x, y);
    if (order == 0) return Zero(false);
    Exact r = order > 0 ? x : y;
    r.Subtract_Magnitude(order > 0 ? y : x);
    return r;
  }

  bool Is_Zero() const {
    for (auto w : words_)
      if (w != 0) return false;
    return true;
  }

  // Rounds to `digits` significant bits, nearest even, never keeping bits below `floor_bit`.
  void Round(int digits, int floor_bit) {
    const int top = Top_Bit();
    if (top < 0) return;
    const int keep = std::max(top - digits + 1, floor_bit);  // lowest bit kept
    if (keep <= 0) return;
    const bool half = Bit(keep - 1);
    bool sticky = false;
    for (int b = 0; b < keep - 1 && !sticky; ++b) sticky = Bit(b);
    for (int b = 0; b < keep; ++b) Clear_Bit(b);
    if (half && (sticky || Bit(keep))) Add_Shifted(1, keep);
  }

  // True when the magnitude is 2^128 or more.
  bool Beyond_Real() const { return Top_Bit() >= 128 + kBias; }

  // The value as a float; requires that it was rounded to 24 bits and is not beyond the range.
  float To_Float() const {
    const int top = Top_Bit();
    if (top < 0) return negative_ ? -0.0f : 0.0f;
    const int low = std::max(top - 23, 0);
    std::uint32_t m = 0;
    for (int b = top; b >= low; --b) m = (m << 1) | (Bit(b) ? 1u : 0u);
    const float magnitude = std::ldexp(static_cast<float>(m), low - kBias);
    return negative_ ? -magnitude : magnitude;
  }

 private:
  static void Decompose(float f, std::uint32_t& m, int& e, bool& negative) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    negative = (bits >> 31) != 0;
    const int field = static_cast<int>((bits >> 23) & 0xFF);
    m = bits & 0x7FFFFF;
    if (field == 0) {
      e = -149;
    } else {
      m |= 0x800000;
      e = field - 150;
    }
  }

  bool Bit(int b) const { return (words_[b / 64] >> (b % 64)) & 1; }
  void Clear_Bit(int b) { words_[b / 64] &= ~(std::uint64_t{1} << (b % 64)); }

  int Top_Bit() const {
    for (int w = kWords - 1; w >= 0; --w)
      if (words_[w] != 0) return w * 64 + 63 - std::countl_zero(words_[w]);
    return -1;
  }

  // magnitude += v x 2^shift (shift >= 0).
  void Add_Shifted(std::uint64_t v, int shift) {
    Exact addend;
    const int w = shift / 64, s = shift % 64;
    addend.words_[w] = v << s;
    if (s != 0 && w + 1 < kWords) addend.words_[w + 1] = v >> (64 - s);
    Add_Magnitude(addend);
  }

  void Add_Magnitude(const Exact& y) {
    unsigned carry = 0;
    for (int w = 0; w < kWords; ++w) {
      const std::uint64_t a = words_[w], s = a + y.words_[w] + carry;
      carry = (s < a || (carry && s == a)) ? 1 : 0;
      words_[w] = s;
    }
  }

  // Requires |this| >= |y|.
  void Subtract_Magnitude(const Exact& y) {
    unsigned borrow = 0;
    for (int w = 0; w < kWords; ++w) {
      const std::uint64_t a = words_[w], d = a - y.words_[w] - borrow;
      borrow = (a < y.words_[w] || (borrow && a == y.words_[w])) ? 1 : 0;
      words_[w] = d;
    }
  }

  static int Compare_Magnitude(const Exact& x, const Exact& y) {
    for (int w = kWords - 1; w >= 0; --w)
      if (x.words_[w] != y.words_[w]) return x.words_[w] > y.words_[w] ? 1 : -1;
    return 0;
  }

  std::array<std::uint64_t, kWords> words_{};
  bool negative_ = false;
};

// One step of the worker by the explicit rules; nullopt on overflow.
inline std::optional<float> Reference_Step(float soucin, float a, float b) {
  Exact sum = Exact::Sum(Exact::From_Float(soucin), Exact::Product(a, b));
  sum.Round(64, 0);
  sum.Round(24, -149 + Exact::kBias);
  if (sum.Beyond_Real()) return std::nullopt;
  return sum.To_Float();
}

// The worker's sum of a[k] x b[k], k = 0 .. n - 1, from +0.0; nullopt on overflow.
inline std::optional<float> Reference_Dot(const float* a, const float* b, std::int64_t n) {
  float soucin = 0.0f;
  for (std::int64_t k = 0; k < n; ++k) {
    const auto next = Reference_Step(soucin, a[k], b[k]);
    if (!next) return std::nullopt;
    soucin = *next;
  }
  return soucin;
}

}  // namespace test_support

#endif  // TESTING_EXACT_REFERENCE_H_
