// The worker's arithmetic: the step rules, the whole sum over bounds, and agreement with the
// independent integer model of testing/exact_reference.h on random operands.
#include "kvoren/partial_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "rendezvous/errors/errors.h"
#include "testing/exact_reference.h"

namespace kvoren {
namespace {

using test_support::Reference_Dot;
using test_support::Reference_Step;

constexpr float kMax = FLT_MAX;  // 2^128 - 2^104

// One step by the rules, where the naive wider sums differ from it.
struct Step_Case {
  const char* name;
  float soucin, a, b;
  std::optional<float> want;  // nullopt: CONSTRAINT_ERROR
};

constexpr Step_Case kStep_Cases[] = {
    // Exact product: rounding a x b to 32 bits first would lose 2^-45.
    {"exact product", -1.0f, 0x1.000002p0f, 0x1.000004p0f, 0x1.800002p-22f},
    // Sum 1 + 2^-24 + 2^-60: kept by a 64-bit significand, so it rounds up to 1 + 2^-23; a sum
    // carried in double drops 2^-60 and the tie goes to the even 1.0.
    {"64-bit sum, not double", 1.0f, 4097 * 0x1p-12f, 16773121 * 0x1p-48f, 0x1.000002p0f},
    // Sum (1 + 2^-23) + 2^-24 - 2^-70: the 64-bit sum rounds to the tie 1 + 3 x 2^-24, which goes
    // to the even 1 + 2^-22; a single rounding of the exact sum would give 1 + 2^-23.
    {"rounded twice, not once", 0x1.000002p0f, 0x1.000002p0f, 0x1.fffffcp-25f, 0x1.000004p0f},
    // Cancellation is exact.
    {"cancel", 1.0e8f, -1.0e8f, 1.0f, 0.0f},
    // Underflow: 2^-150 is the tie between 0 and the smallest subnormal, and goes to 0;
    // 1.5 x 2^-150 rounds up to 2^-149.
    {"underflow tie to zero", 0.0f, 0x1p-75f, 0x1p-75f, 0.0f},
    {"underflow up to subnormal", 0.0f, 0x1p-75f, 0x1.8p-75f, 0x1p-149f},
    {"subnormal plus subnormal", 0x1p-149f, 0x1p-149f, 1.0f, 0x1p-148f},
    // Overflow at the rounded sum: FLT_MAX + half an ulp (2^103) is the tie that rounds to 2^128.
    {"max plus less than half ulp", kMax, 0x1p52f, 0x1.fffffep50f, kMax},
    {"max plus half ulp", kMax, 0x1p52f, 0x1p51f, std::nullopt},
    {"minus max minus half ulp", -kMax, -0x1p52f, 0x1p51f, std::nullopt},
    // 2^103 - 2^60 = 4188889 x 2099863 x 2^60: the 64-bit sum rounds up to the overflowing tie.
    {"overflow through 64-bit rounding", kMax, 4188889 * 0x1p40f, 2099863 * 0x1p20f, std::nullopt},
    {"product overflow", 0.0f, 1.0e20f, 1.0e20f, std::nullopt},
    {"largest product", 0.0f, 0x1p64f, 0x1.fffffep63f, kMax},
    // Invalid operations are errors too, not NaN.
    {"infinity times zero", 0.0f, std::numeric_limits<float>::infinity(), 0.0f, std::nullopt},
    {"quiet NaN operand", 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, std::nullopt},
};

TEST(Add_Product, Follows_The_Step_Rules) {
  for (const Step_Case& c : kStep_Cases) {
    SCOPED_TRACE(c.name);
    if (c.want) {
      const float got = Add_Product(c.soucin, c.a, c.b);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(*c.want))
          << "Add_Product = " << std::hexfloat << got << ", want " << *c.want;
    } else {
      EXPECT_THROW(Add_Product(c.soucin, c.a, c.b), rendezvous::errors::Constraint_Error);
    }
  }
}

// The premises of the two double-rounding rows: they are only worth having if the naive
// alternatives really get them wrong.
TEST(Add_Product, Naive_Alternatives_Differ_On_The_Rounding_Rows) {
  // A sum carried in double (53-bit significand) loses the 2^-60 of the second row.
  const double carried_in_double = 1.0 + double{4097 * 0x1p-12f} * double{16773121 * 0x1p-48f};
  EXPECT_EQ(static_cast<float>(carried_in_double), 1.0f);
  // One rounding of the exact sum of the third row to 32 bits gives 1 + 2^-23.
  test_support::Exact exact =
      test_support::Exact::Sum(test_support::Exact::From_Float(0x1.000002p0f),
                               test_support::Exact::Product(0x1.000002p0f, 0x1.fffffcp-25f));
  exact.Round(24, -149 + test_support::Exact::kBias);
  EXPECT_EQ(exact.To_Float(), 0x1.000002p0f);
  // And the overflow row's product is what its comment says.
  EXPECT_EQ(4188889.0 * 2099863.0, 0x1p43 - 1);
}

TEST(Add_Product, Agrees_With_The_Integer_Model_On_Random_Operands) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_real_distribution<float> mantissa(-2.0f, 2.0f);
  auto finite_bits = [&] {
    for (;;) {
      const float f = std::bit_cast<float>(any_bits(rng));
      if (std::isfinite(f)) return f;
    }
  };
  auto moderate = [&] { return std::ldexp(mantissa(rng), exponent(rng)); };
  int overflows = 0, compared = 0;
  for (int i = 0; i < 200000; ++i) {
    // Alternate operands of any magnitude with operands near each other, which cancel.
    const bool wild = i % 2 == 0;
    const float a = wild ? finite_bits() : moderate();
    const float b = wild ? finite_bits() : moderate();
    const float soucin = wild ? finite_bits() : -a * b * (1.0f + std::ldexp(mantissa(rng), -20));
    const std::optional<float> want = Reference_Step(soucin, a, b);
    std::optional<float> got;
    try {
      got = Add_Product(soucin, a, b);
    } catch (const rendezvous::errors::Constraint_Error&) {
    }
    ASSERT_EQ(got.has_value(), want.has_value())
        << std::hexfloat << soucin << " + " << a << " x " << b;
    if (!want) {
      ++overflows;
      continue;
    }
    ++compared;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*got), std::bit_cast<std::uint32_t>(*want))
        << std::hexfloat << soucin << " + " << a << " x " << b << " = " << *got << ", want "
        << *want;
  }
  // Both outcomes were exercised.
  EXPECT_GT(overflows, 1000);
  EXPECT_GT(compared, 100000);
}

// Dot_Product over explicit bounds.
struct Dot_Case {
  const char* name;
  std::int32_t first_1;
  std::vector<float> v_1;
  std::int32_t first_2;
  std::vector<float> v_2;
  std::optional<float> want;  // nullopt: CONSTRAINT_ERROR
};

const Dot_Case kDot_Cases[] = {
    {"both 1 .. 2", 1, {1.0f, 2.0f}, 1, {3.0f, 4.0f}, 11.0f},
    {"empty v_1", 1, {}, 1, {3.0f, 4.0f}, 0.0f},
    {"empty v_1, empty v_2 elsewhere", 7, {}, -3, {}, 0.0f},
    {"v_2 longer, extra ignored", 1, {1.0f, 2.0f}, 1, {3.0f, 4.0f, 1.0e30f}, 11.0f},
    {"v_2 wider on both sides", 0, {1.0f, 2.0f}, -1, {1.0e30f, 3.0f, 4.0f, 1.0e30f}, 11.0f},
    {"v_1 1 .. 3, v_2 1 .. 2", 1, {1.0f, 2.0f, 3.0f}, 1, {3.0f, 4.0f}, std::nullopt},
    {"v_1 1 .. 2, v_2 2 .. 3", 1, {1.0f, 2.0f}, 2, {3.0f, 4.0f}, std::nullopt},
    {"matched by index, not position", 5, {2.0f}, 4, {100.0f, 3.0f}, 6.0f},
    {"rounded every step", 1, {1.0e8f, 1.0f, -1.0e8f}, 1, {1.0f, 1.0f, 1.0f}, 0.0f},
    {"exact product", 1, {-1.0f, 0x1.000002p0f}, 1, {1.0f, 0x1.000004p0f}, 0x1.800002p-22f},
    {"overflow in the first step", 1, {1.0e20f}, 1, {1.0e20f}, std::nullopt},
    {"overflow then cancel is still overflow",
     1,
     {kMax, kMax, -kMax},
     1,
     {1.0f, 1.0f, 1.0f},
     std::nullopt},
    {"bounds at the top of the range", 2147483646, {1.0f, 2.0f}, 2147483646, {5.0f, 6.0f}, 17.0f},
    {"bounds at the bottom of the range",
     -2147483647 - 1,
     {1.0f, 2.0f},
     -2147483647 - 1,
     {5.0f, 6.0f},
     17.0f},
};

RADKOVA_MATICE View(std::int32_t first, std::vector<float>& elements) {
  const auto last =
      static_cast<std::int32_t>(first + static_cast<std::int64_t>(elements.size()) - 1);
  return RADKOVA_MATICE(first, last, elements.data());
}

TEST(Dot_Product, Sums_Over_The_Bounds_Of_V_1) {
  for (Dot_Case c : kDot_Cases) {
    SCOPED_TRACE(c.name);
    const RADKOVA_MATICE v_1 = View(c.first_1, c.v_1), v_2 = View(c.first_2, c.v_2);
    if (c.want) {
      const float got = Dot_Product(v_1, v_2);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(*c.want))
          << "Dot_Product = " << std::hexfloat << got << ", want " << *c.want;
    } else {
      EXPECT_THROW(Dot_Product(v_1, v_2), rendezvous::errors::Constraint_Error);
    }
  }
}

TEST(Dot_Product, Agrees_With_The_Integer_Model_On_Random_Rows) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> element(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> length(0, 700);
  for (int row = 0; row < 300; ++row) {
    std::vector<float> a(length(rng)), b(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      a[k] = element(rng);
      // Some rows have large elements, so that late steps cancel most of the running sum.
      b[k] = row % 3 == 0 ? element(rng) * 1.0e30f : element(rng);
    }
    const std::optional<float> want = Reference_Dot(a.data(), b.data(), std::ssize(a));
    SCOPED_TRACE(row);
    if (!want) {
      EXPECT_THROW(Dot_Product(View(1, a), View(1, b)), rendezvous::errors::Constraint_Error);
      continue;
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Dot_Product(View(1, a), View(1, b))),
              std::bit_cast<std::uint32_t>(*want));
  }
}

}  // namespace
}  // namespace kvoren
