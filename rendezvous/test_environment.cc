// Makes the test program's main thread the environment task: GoogleTest runs every test on the
// thread that calls RUN_ALL_TESTS, which is the process's first thread, and sets the environment
// up and tears it down on that thread. Link this object into a test (DEPS rendezvous_test_env)
// and its tests may use the tasking layer directly.
#include <gtest/gtest.h>

#include <optional>

#include "rendezvous/tasking.h"

namespace {

class Tasking_Environment : public ::testing::Environment {
 public:
  ~Tasking_Environment() noexcept override {}  // TearDown has ended the environment task
  void SetUp() override { env_.emplace(); }
  void TearDown() override { env_.reset(); }

 private:
  std::optional<rendezvous::Tasking::Environment_Task> env_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Tasking_Environment);

}  // namespace
