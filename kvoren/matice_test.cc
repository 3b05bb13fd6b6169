// The program's data: RADKOVA_MATICE and POINTER, the matrix MATICE and its size test, and the
// narrowing of input reals to 32 bits. (The copies' arena has a suite of its own.)
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "kvoren/matice.h"
#include "kvoren/radkova_matice.h"
#include "kvoren/real_narrowing.h"
#include "rendezvous/errors/errors.h"
#include "testing/failing_new.h"

namespace kvoren {
namespace {

constexpr std::int32_t kInt_Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt_Max = std::numeric_limits<std::int32_t>::max();

TEST(RADKOVA_MATICE, Bounds_Travel_With_The_Value_And_Are_Checked) {
  float elements[3] = {10.0f, 20.0f, 30.0f};
  const RADKOVA_MATICE v(-1, 1, elements);
  EXPECT_EQ(v.Length(), 3);
  EXPECT_EQ(v[-1], 10.0f);
  EXPECT_EQ(v[1], 30.0f);
  v[0] = 25.0f;  // refers to the storage, does not own it
  EXPECT_EQ(elements[1], 25.0f);
  EXPECT_THROW(v[-2], rendezvous::errors::Constraint_Error);
  EXPECT_THROW(v[2], rendezvous::errors::Constraint_Error);

  const RADKOVA_MATICE empty(5, 4, nullptr);
  EXPECT_TRUE(empty.Is_Empty());
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_THROW(empty[4], rendezvous::errors::Constraint_Error);
  EXPECT_THROW(empty[5], rendezvous::errors::Constraint_Error);
  EXPECT_EQ(RADKOVA_MATICE(kInt_Max, kInt_Min, nullptr).Length(), 0);

  // The whole 32-bit range has 2^32 indices; no element is touched here.
  const RADKOVA_MATICE whole(kInt_Min, kInt_Max, elements);
  EXPECT_EQ(whole.Length(), std::int64_t{1} << 32);
  EXPECT_EQ(whole[kInt_Min], 10.0f);
}

TEST(POINTER, New_Copy_Holds_Bounds_And_Elements_In_The_Storage_Given) {
  std::vector<float> source = {1.0f, 2.0f, 3.0f};
  float storage[3] = {};
  const POINTER copy = POINTER::New_Copy(RADKOVA_MATICE(7, 9, source.data()), storage);
  source.assign({-1.0f, -1.0f, -1.0f});  // the copy does not follow its source
  ASSERT_FALSE(copy.Is_Null());
  EXPECT_EQ(copy->First(), 7);
  EXPECT_EQ(copy->Last(), 9);
  EXPECT_EQ((*copy)[7], 1.0f);
  EXPECT_EQ((*copy)[9], 3.0f);
  EXPECT_EQ(copy->Elements(), storage);
  EXPECT_EQ(storage[1], 2.0f);

  const POINTER empty = POINTER::New_Copy(RADKOVA_MATICE(3, -5, nullptr), {});
  ASSERT_FALSE(empty.Is_Null());
  EXPECT_EQ(empty->First(), 3);
  EXPECT_EQ(empty->Last(), -5);
}

// Storage of another length than the vector's is refused before anything is written.
TEST(POINTER, Storage_Of_Another_Length_Is_Constraint_Error) {
  float source[3] = {1.0f, 2.0f, 3.0f};
  float storage[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  const RADKOVA_MATICE v(1, 3, source);
  EXPECT_THROW(POINTER::New_Copy(v, std::span<float>(storage, 2)),
               rendezvous::errors::Constraint_Error);
  EXPECT_THROW(POINTER::New_Copy(v, std::span<float>(storage, 4)),
               rendezvous::errors::Constraint_Error);
  EXPECT_THROW(POINTER::New_Copy(RADKOVA_MATICE(), std::span<float>(storage, 1)),
               rendezvous::errors::Constraint_Error);
  for (float e : storage) EXPECT_EQ(e, 9.0f);
}

TEST(POINTER, Null_Dereference_And_Moved_From_Raise) {
  const POINTER null;
  EXPECT_TRUE(null.Is_Null());
  EXPECT_THROW(*null, rendezvous::errors::Constraint_Error);

  float one = 1.0f, storage = 0.0f;
  POINTER first = POINTER::New_Copy(RADKOVA_MATICE(1, 1, &one), {&storage, 1});
  POINTER second = std::move(first);
  EXPECT_TRUE(
      first.Is_Null());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_THROW(*first, rendezvous::errors::Constraint_Error);
  EXPECT_EQ(second->Elements(), &storage);  // the copy moved, it was not copied again
  EXPECT_EQ((*second)[1], 1.0f);
  POINTER third;
  third = std::move(second);
  EXPECT_TRUE(second.Is_Null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ((*third)[1], 1.0f);
}

TEST(MATICE, Exhausted_Heap_Is_Storage_Error) {
  test_support::Failing_New fail(1000 * sizeof(float));
  EXPECT_THROW(Reserve_Reals(1000), rendezvous::errors::Storage_Error);
  EXPECT_THROW(MATICE(32), rendezvous::errors::Storage_Error);  // 1024 reals
  EXPECT_NE(Reserve_Reals(10), nullptr);
}

TEST(MATICE, Rows_Are_Contiguous_Views_Of_The_Matrix) {
  MATICE x(3);
  for (std::int32_t i = 1; i <= 3; ++i)
    for (std::int32_t j = 1; j <= 3; ++j) x(i, j) = static_cast<float>(10 * i + j);
  const RADKOVA_MATICE row_2 = x.Row(2);
  EXPECT_EQ(row_2.First(), 1);
  EXPECT_EQ(row_2.Last(), 3);
  EXPECT_EQ(row_2[1], 21.0f);
  EXPECT_EQ(row_2[3], 23.0f);
  EXPECT_EQ(x.Row(2).Elements(), x.Row(1).Elements() + 3);
  EXPECT_EQ(x.Row(3).Elements(), x.Row(2).Elements() + 3);
  row_2[2] = -1.0f;  // by reference, not a copy
  EXPECT_EQ(x(2, 2), -1.0f);
  EXPECT_THROW(x.Row(0), rendezvous::errors::Constraint_Error);
  EXPECT_THROW(x.Row(4), rendezvous::errors::Constraint_Error);
  EXPECT_THROW(x(1, 4), rendezvous::errors::Constraint_Error);
  EXPECT_THROW(x(1, 0), rendezvous::errors::Constraint_Error);
}

// Making rows resident ahead of the reading changes no value, in rows already written or not,
// and clips a band that runs past either end (or is empty) to the matrix; an empty matrix is
// left alone.
TEST(MATICE, Prepare_Rows_Keeps_Every_Value) {
  constexpr std::int32_t kRad = 700;  // rows of 2800 bytes: bands cut pages in the middle
  MATICE x(kRad);
  for (std::int32_t i = 1; i <= kRad / 2; ++i)
    for (std::int32_t j = 1; j <= kRad; ++j) x(i, j) = static_cast<float>(i * 1000 + j);
  x.Prepare_Rows(-5, 3);
  x.Prepare_Rows(100, 500);
  x.Prepare_Rows(600, kRad + 10);
  x.Prepare_Rows(9, 8);
  for (std::int32_t i = kRad / 2 + 1; i <= kRad; ++i)
    for (std::int32_t j = 1; j <= kRad; ++j) x(i, j) = static_cast<float>(i * 1000 + j);
  x.Prepare_Rows(1, kRad);
  for (std::int32_t i = 1; i <= kRad; ++i)
    for (std::int32_t j = 1; j <= kRad; ++j)
      ASSERT_EQ(x(i, j), static_cast<float>(i * 1000 + j)) << "X(" << i << ")(" << j << ")";
  MATICE(0).Prepare_Rows(1, 1);
}

TEST(MATICE, Order_Zero_Or_Less_Is_Empty) {
  for (std::int32_t rad : {0, -1, kInt_Min}) {
    SCOPED_TRACE(rad);
    const MATICE x(rad);
    EXPECT_EQ(x.Order(), 0);
    EXPECT_THROW(x.Row(1), rendezvous::errors::Constraint_Error);
  }
}

struct Size_Case {
  std::int32_t rad;
  bool passes;
};

constexpr Size_Case kSize_Cases[] = {
    // Empty blocks.
    {kInt_Min, true},
    {-1, true},
    {0, true},
    // Around the largest accepted order: 23170^2 x 4 = 2147395600, 23171^2 x 4 = 2147580964.
    {1, true},
    {23170, true},
    {23171, false},
    // The row alone fits (536870911 x 4 = 2147483644) but the matrix does not.
    {46341, false},
    {536870911, false},
    // The row alone is too big.
    {536870912, false},
    {kInt_Max, false},
};

TEST(Check_Block_Size, Limits_Row_And_Matrix_To_2147483647_Bytes) {
  for (const Size_Case& c : kSize_Cases) {
    SCOPED_TRACE(c.rad);
    if (c.passes) {
      EXPECT_NO_THROW(Check_Block_Size(c.rad));
    } else {
      EXPECT_THROW(Check_Block_Size(c.rad), rendezvous::errors::Constraint_Error);
    }
  }
}

struct Narrow_Case {
  const char* name;
  double value;
  std::optional<float> want;  // nullopt: DATA_ERROR
};

const Narrow_Case kNarrow_Cases[] = {
    // Exact and rounded values.
    {"one", 1.0, 1.0f},
    {"one tenth", 0.1, 0.1f},
    {"tie to even below", 1.0 + 0x1p-24, 1.0f},
    {"tie to even above", 1.0 + 3 * 0x1p-24, 0x1.000004p0f},
    {"just above a tie", 1.0 + 0x1p-24 + 0x1p-52, 0x1.000002p0f},
    {"negative zero keeps its sign", -0.0, -0.0f},
    // The top: FLT_MAX + half an ulp = 2^128 - 2^103 is the first overflowing value.
    {"largest", FLT_MAX, FLT_MAX},
    {"just below the threshold", std::nextafter(0x1.ffffffp+127, 0.0), FLT_MAX},
    {"threshold", 0x1.ffffffp+127, std::nullopt},
    {"minus threshold", -0x1.ffffffp+127, std::nullopt},
    {"minus just below", -std::nextafter(0x1.ffffffp+127, 0.0), -FLT_MAX},
    {"1.0E39", 1.0e39, std::nullopt},
    {"largest double", DBL_MAX, std::nullopt},
    {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
    {"minus infinity", -std::numeric_limits<double>::infinity(), std::nullopt},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    // The bottom: subnormal or zero, never an error.
    {"smallest normal", 0x1p-126, 0x1p-126f},
    {"subnormal", 0x1.8p-140, 0x1.8p-140f},
    {"half the smallest subnormal", 0x1p-150, 0.0f},
    {"above half the smallest subnormal", 0x1.000001p-150, 0x1p-149f},
    {"negative underflow", -1.0e-50, -0.0f},
    {"smallest double", 0x1p-1074, 0.0f},
};

TEST(Narrow_Real, Rounds_To_Nearest_Even_And_Rejects_Overflow) {
  for (const Narrow_Case& c : kNarrow_Cases) {
    SCOPED_TRACE(c.name);
    if (c.want) {
      const float got = Narrow_Real(c.value);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(*c.want))
          << "Narrow_Real(" << std::hexfloat << c.value << ") = " << got << ", want " << *c.want;
    } else {
      EXPECT_THROW(Narrow_Real(c.value), rendezvous::errors::Data_Error);
    }
  }
}

}  // namespace
}  // namespace kvoren
