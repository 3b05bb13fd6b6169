// Makes the test program's main thread the environment task: GoogleTest runs every test on the
// thread that calls RUN_ALL_TESTS, which is the process's first thread. Link this object into a
// test (DEPS rendezvous_test_env) and its tests may use the tasking layer directly.
#include <gtest/gtest.h>

#include "rendezvous/tasking_interface.h"

namespace {

class Tasking_Environment : public ::testing::Environment {
 public:
  void SetUp() override { Tasking_Interface::Init_Environment_TCB(); }
  void TearDown() override { Tasking_Interface::Finalize_Default_Master(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Tasking_Environment);

}  // namespace
