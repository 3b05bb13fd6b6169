#include "errors/storage_reserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "errors/errors.h"

// Under a sanitizer, an allocation that cannot be had fails as it does without one (operator new
// runs its new handler and throws) instead of ending the process with the sanitizer's report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace errors {
namespace {

// More than any allocator can give: operator new fails at once.
constexpr std::size_t kImpossible = std::size_t{1} << 62;

// One life of the reserve, in order: held, untouched by allocations that succeed, given back by
// the first failure of operator new (which still fails as without a handler, in both forms), and
// then raising STORAGE_ERROR still works.
TEST(Storage_Reserve, GivenBackByTheFirstFailureOfOperatorNew) {
  ASSERT_TRUE(Hold_Storage_Reserve());
  EXPECT_FALSE(Storage_Reserve_Spent());
  delete new int(1);
  EXPECT_FALSE(Storage_Reserve_Spent());

  EXPECT_EQ(::operator new(kImpossible, std::nothrow), nullptr);
  EXPECT_TRUE(Storage_Reserve_Spent());
  EXPECT_THROW((void)::operator new(kImpossible), std::bad_alloc);
  EXPECT_THROW((void)::operator new (kImpossible, std::align_val_t{64}), std::bad_alloc);

  try {
    Raise_Storage_Error("no memory for x");
    ADD_FAILURE() << "Raise_Storage_Error returned";
  } catch (const Storage_Error& e) {
    EXPECT_EQ(e.Message(), "no memory for x");
  }
  Release_Storage_Reserve();  // a second give-back does nothing
  EXPECT_TRUE(Storage_Reserve_Spent());
}

}  // namespace
}  // namespace errors
