#include "rendezvous/errors/storage_reserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "rendezvous/errors/errors.h"

namespace rendezvous::errors {
namespace {

// More than any allocator can give: operator new fails at once.
constexpr std::size_t kImpossible = std::size_t{1} << 62;

// The reserve is held, untouched by allocations that succeed, and given back by a failure raised
// outside operator new, which throws STORAGE_ERROR with its message; a second give-back does
// nothing.
TEST(Storage_Reserve, RaiseStorageErrorGivesItBackAndThrows) {
  ASSERT_TRUE(Hold_Storage_Reserve());
  EXPECT_FALSE(Storage_Reserve_Spent());
  delete new int(1);
  EXPECT_FALSE(Storage_Reserve_Spent());
  try {
    Raise_Storage_Error("no memory for x");
    ADD_FAILURE() << "Raise_Storage_Error returned";
  } catch (const Storage_Error& e) {
    EXPECT_EQ(e.Message(), "no memory for x");
  }
  EXPECT_TRUE(Storage_Reserve_Spent());
  Release_Storage_Reserve();
  EXPECT_TRUE(Storage_Reserve_Spent());
}

// The first failure of operator new gives the reserve back through the new handler, and operator
// new still fails as without a handler: null from the nothrow form, std::bad_alloc from the
// others (the aligned one included).
TEST(Storage_Reserve, TheFirstFailureOfOperatorNewGivesItBack) {
#ifdef ERRORS_SANITIZED
  GTEST_SKIP() << "a sanitizer's operator new never calls the new handler";
#endif
  ASSERT_TRUE(Hold_Storage_Reserve());
  EXPECT_FALSE(Storage_Reserve_Spent());
  EXPECT_EQ(::operator new(kImpossible, std::nothrow), nullptr);
  EXPECT_TRUE(Storage_Reserve_Spent());
  EXPECT_THROW((void)::operator new(kImpossible), std::bad_alloc);
  EXPECT_THROW((void)::operator new (kImpossible, std::align_val_t{64}), std::bad_alloc);
}

}  // namespace
}  // namespace rendezvous::errors
