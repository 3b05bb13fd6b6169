// Delay_Pkg: a task's delay until a point of std::chrono::steady_clock (RTS_Delay_Until, as
// Tasking_Interface offers it).
//
// Blocking: until the deadline has passed, never less (a wake of the task's waiter meanwhile
// only makes it look at the clock again); the task report shows it as delayed until then. A
// stop request does not end a delay: a task is stopped at its accepts only.
#ifndef RENDEZVOUS_INTERNAL_DELAY_PKG_H_
#define RENDEZVOUS_INTERNAL_DELAY_PKG_H_

#include <chrono>

namespace rendezvous::Delay_Pkg {

void RTS_Delay_Until(std::chrono::steady_clock::time_point Deadline);

}  // namespace rendezvous::Delay_Pkg

#endif  // RENDEZVOUS_INTERNAL_DELAY_PKG_H_
