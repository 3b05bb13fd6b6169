#include "rendezvous/internal/delay_pkg.h"

#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Delay_Pkg {

// The sleep is the task's own waiter's, so that it is counted as a sleeper by the spin policy
// like any other wait of the layer; the waiter's permits only make it look at the clock again.
void RTS_Delay_Until(std::chrono::steady_clock::time_point Deadline) {
  Tasking_Types_Pkg::TCB_Type* self = Task_Control::Current();
  // relaxed: for the task report only.
  self->Wait_Deadline.store(Deadline, std::memory_order_relaxed);
  self->Delaying.store(true, std::memory_order_relaxed);
  while (!self->Waiter.Wait_Until_Deadline([] { return false; }, Deadline)) {
    if (std::chrono::steady_clock::now() >= Deadline) break;
  }
  self->Delaying.store(false, std::memory_order_relaxed);
}

}  // namespace rendezvous::Delay_Pkg
