// Deadlock_Pkg: what the layer does when every task waits for ever.
//
// The census (task_census.h) finds the moment: the step that brings its count of awake tasks to
// 0 calls the handler installed here, on the stepping thread. The handler checks that the census
// has not moved since that step, writes "every task is waiting:", the task report and the waits
// that hold the tasks to standard error, once, and then has the environment task end the program:
// a task that is not the environment task wakes it, and the environment task, counted out again
// at once by its own wait, calls the end installed by the program (Set_End) from inside that
// wait. The wait never returns then, so no wait of the layer needs a way to raise, a destructor's
// included. The setting (RENDEZVOUS_DEADLOCK: unset, "report", "off") is read once by Start.
//
// Threads: Set_End and Start on the environment task before any other task exists; the handler
// on any task's thread, holding no lock.
#ifndef RENDEZVOUS_INTERNAL_DEADLOCK_PKG_H_
#define RENDEZVOUS_INTERNAL_DEADLOCK_PKG_H_

#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Deadlock_Pkg {

// How the program ends once every task waits (see tasking_interface.h); null: raise
// PROGRAM_ERROR inside the environment task's wait (std::terminate).
void Set_End(void (*end)() noexcept) noexcept;

// Reads the setting and, unless it is "off", installs the census's handler. `env`: the
// environment task's block.
void Start(Tasking_Types_Pkg::TCB_Type* env) noexcept;

}  // namespace rendezvous::Deadlock_Pkg

#endif  // RENDEZVOUS_INTERNAL_DEADLOCK_PKG_H_
