/*
 * Issues the raw futex system call for a wait and a wake on an atomic word, dropping both results.
 */
#include "rendezvous/internal/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace Tasking_Futex {

// Both calls below cast the atomic's address to a plain integer pointer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the futex word must be a plain 32-bit word");

// The words are private to the process: FUTEX_PRIVATE_FLAG skips the shared-mapping lookup.
void Futex_Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void Futex_Wake(std::atomic<std::uint32_t>* word, int count) noexcept {
  // A negative count wakes every sleeper: -1 becomes INT_MAX.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE,
          count < 0 ? INT_MAX : count, nullptr, nullptr, 0);
}

}  // namespace Tasking_Futex
