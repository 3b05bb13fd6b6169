// A test hook on the global allocation functions: while armed, every `operator new` or
// `operator new[]` of at least `min_bytes` throws std::bad_alloc (the nothrow forms return null),
// from any thread. Linking failing_new.cc into a test binary replaces the global allocation
// functions of that binary.
#ifndef TESTING_FAILING_NEW_H_
#define TESTING_FAILING_NEW_H_

#include <cstddef>

namespace test_support {

// Arms the hook for the lifetime of the object; not nestable.
class Failing_New {
 public:
  explicit Failing_New(std::size_t min_bytes);
  ~Failing_New();
  Failing_New(const Failing_New&) = delete;
  Failing_New& operator=(const Failing_New&) = delete;
};

}  // namespace test_support

#endif  // TESTING_FAILING_NEW_H_
