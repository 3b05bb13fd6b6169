#include "rendezvous/internal/testing_seam.h"

namespace rendezvous::Testing_Seam {

#if defined(TASKING_TESTING_HOOKS)
// relaxed: a test sets the countdown before the event it steers (the tasks' creation orders it).
bool Fault_Fires(std::atomic<int>& countdown) noexcept {
  const int n = countdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  countdown.store(n - 1, std::memory_order_relaxed);
  return n == 1;
}
#endif

}  // namespace rendezvous::Testing_Seam
