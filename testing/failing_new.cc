/*
 * Sends the replaced operator new forms through Allocate, which checks each size against one
 * process-wide threshold before calling malloc. Failing_New sets that threshold and its destructor
 * resets it. The delete forms call free whether or not the hook is armed.
 */
#include "testing/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace test_support {
namespace {

constexpr std::size_t kDisarmed = std::numeric_limits<std::size_t>::max();

// Relaxed: a test arms the hook before the rendezvous that starts the allocation it targets and
// disarms it after the rendezvous that reports the outcome, which order these accesses.
std::atomic<std::size_t> g_min_failing_bytes{kDisarmed};

// With a threshold of 1000, a request for 999 bytes goes to malloc and one for 1000 throws.
void* Allocate(std::size_t bytes) {
  if (bytes >= g_min_failing_bytes.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, but operator new must not.
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}

}  // namespace

Failing_New::Failing_New(std::size_t min_bytes) {
  g_min_failing_bytes.store(min_bytes, std::memory_order_relaxed);
}

// Disarms outright instead of restoring an earlier threshold, hence no nesting.
Failing_New::~Failing_New() {
  g_min_failing_bytes.store(kDisarmed, std::memory_order_relaxed);
}

}  // namespace test_support

void* operator new(std::size_t bytes) {
  return test_support::Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return test_support::Allocate(bytes);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// The exception must stop here, since leaving a noexcept function ends the program.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return test_support::Allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
