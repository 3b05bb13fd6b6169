// A test hook on the global allocation functions: while armed, every `operator new` or
// `operator new[]` of at least `min_bytes` throws std::bad_alloc (the nothrow forms return null),
// from any thread. Linking failing_new.cc into a test binary replaces the global allocation
// functions of that binary.
#ifndef KVOREN_TESTING_FAILING_NEW_H_
#define KVOREN_TESTING_FAILING_NEW_H_

#include <cstddef>

namespace kvoren::testing {

// Arms the hook for the lifetime of the object; not nestable.
class Failing_New {
 public:
  explicit Failing_New(std::size_t min_bytes);
  ~Failing_New();
  Failing_New(const Failing_New&) = delete;
  Failing_New& operator=(const Failing_New&) = delete;
};

}  // namespace kvoren::testing

#endif  // KVOREN_TESTING_FAILING_NEW_H_
