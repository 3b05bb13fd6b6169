// Selective_Accept_Pkg: one execution of a selective accept, as Tasking_Interface offers it
// (RTS_Start_Select, RTS_Add_Open_Accept, RTS_Mark_Terminate_Alt, RTS_Do_Select), and the
// forgetting of an execution left before its choice (RTS_Abandon_Select).
//
// Blocking: RTS_Do_Select waits until a call has been accepted, or the task is stopped at its
// terminate alternative (Abort_Signal). The others do not block.
// Memory ordering: as the simple accept (rendezvous_pkg.h); the select record is the acceptor's
// own and is read by callers only under its monitor lock.
#ifndef RENDEZVOUS_INTERNAL_SELECTIVE_ACCEPT_PKG_H_
#define RENDEZVOUS_INTERNAL_SELECTIVE_ACCEPT_PKG_H_

#include <chrono>

#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Selective_Accept_Pkg {

using Tasking_Types_Pkg::Abort_Signal;
using Tasking_Types_Pkg::Select_Record;
using Tasking_Types_Pkg::Select_Result;

void RTS_Start_Select(Select_Record* Select_Info_Ptr, int Number_Of_Alternatives);
void RTS_Add_Open_Accept(int Which_Alt, int Which_Entry);
void RTS_Mark_Terminate_Alt();
void RTS_Mark_Else_Alt(int Which_Alt);
void RTS_Add_Delay_Alt(int Which_Alt, std::chrono::steady_clock::time_point Deadline);
Select_Result RTS_Do_Select();

// Forgets the record as the current task's select under construction, if it is (an execution
// left by an error before RTS_Do_Select). Any thread; does nothing on a thread that is no task.
void RTS_Abandon_Select(const Select_Record* Select_Info_Ptr) noexcept;

}  // namespace rendezvous::Selective_Accept_Pkg

#endif  // RENDEZVOUS_INTERNAL_SELECTIVE_ACCEPT_PKG_H_
