// Tasking_Types_Pkg: the types a program holds in its own storage for the tasking layer.
//
// Defines the task object (`Task_Obj_Header`), the activation list (`Activation_List`), the
// master (`Master_Record`) with its finalisation actions (`Finalization_Rec`), the select record
// (`Select_Record`), the task body's type (`Task_Code`) and the stop signal (`Abort_Signal`).
// The task control block (`TCB_Type`) and the entry call record (`ECD_Rec`) are only named here:
// their layout belongs to the layer (rendezvous/internal/tasking_types_pkg.h).
//
// Ownership and lifetime: every type defined here lives in the storage of the code that uses it
// (a declaring scope, an acceptor's frame); the layer only links it while it is in use. Control
// blocks belong to the layer and are never returned to the system, so a task object's pointer
// always points at a control block, and `Generation` tells whether it is still the same task.
//
// Memory ordering: the fields say which lock guards them; the layer's operations order them.
// A program only initialises these records through the operations of tasking_interface.h and
// reads none of their fields.
#ifndef RENDEZVOUS_TASKING_TYPES_PKG_H_
#define RENDEZVOUS_TASKING_TYPES_PKG_H_

#include "rendezvous/errors/export.h"

#include <atomic>
#include <chrono>
#include <cstdint>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::Tasking_Types_Pkg {

struct TCB_Type;  // a task control block, owned by the layer
struct ECD_Rec;   // an entry call, in the caller's frame for the length of the call

// The most alternatives one selective accept may list (terminate alternative included).
inline constexpr int kMax_Select_Alternatives = 32;

// The stop signal. Thrown by an accept wait of a task that is being stopped (at a terminate
// alternative, or by Master_Scope::Stop_Waiting_Dependents); caught only by the layer's task
// envelope. It is neither an errors::Error nor a std::exception, so handlers of those let it
// pass; a task body must not end it with catch (...) that does not rethrow. Destructors on its
// way run as for any unwinding.
struct Abort_Signal {};

// The task body: called on the task's thread with the task object's address and the context
// (`Static_Link`) given at creation.
using Task_Code = void (*)(void* Task_Obj_Address, void* Static_Link);

// A task object: what a declaring scope holds for one task. It stays valid after its task has
// gone; an operation on it then raises TASKING_ERROR.
struct Task_Obj_Header {
  TCB_Type* TCB = nullptr;       // the control block bound at creation (never null once created)
  std::uint64_t Generation = 0;  // the block's Generation when it was bound
};

// A group of tasks declared together, owned by the declaring scope.
struct Activation_List {
  TCB_Type* Head = nullptr;  // tasks in creation order; creator only
  TCB_Type* Tail = nullptr;
  // Tasks that have not yet reported: set by the activator before it starts them, then counted
  // down by each report (acq_rel); the activator reads it with acquire while waiting.
  std::atomic<int> Pending_Count{0};
  bool Some_Activation_Failed = false;  // Guarded by the activation lock.
  // Set by the activator before it starts the tasks; read by their reports.
  TCB_Type* Activator = nullptr;
};

// A finalisation action of a scope, run when its master completes, after its dependents have
// terminated. Lives in the scope's storage.
struct Finalization_Rec {
  void (*Finalize)(void* Object) = nullptr;
  void* Object = nullptr;
  Finalization_Rec* Next = nullptr;  // own task
};

// A master, owned by the declaring scope (a block or routine that declares tasks).
//
// INV1: Nonterminable_Count = (1 while the owner is inside the scope and not waiting for its
//       dependents) + (number of listed dependents neither Terminated nor counted terminable,
//       where a dependent counts as terminable when it, and every master it has entered, is).
// INV2: a dependent is listed in exactly one master, the one in its `Master` field.
struct Master_Record {
  TCB_Type* Dependents = nullptr;             // most recently added first; Guarded by Master_Lock.
  TCB_Type* Dependents_Tail = nullptr;        // the last of them; Guarded by Master_Lock.
  int Dependent_Count = 0;                    // Guarded by Master_Lock.
  int Nonterminable_Count = 0;                // Guarded by Master_Lock.
  bool Task_Body_Master = false;              // own task
  bool Is_Open = false;                       // Guarded by Master_Lock (written by the owner only).
  Master_Record* Enclosing_Master = nullptr;  // set at entry, then read-only
  TCB_Type* Enclosing_Task = nullptr;         // set at entry, then read-only
  Finalization_Rec* Finalizers = nullptr;     // own task; run last-registered first
};

// One execution of a selective accept, in the acceptor's storage. While the task is ready to
// accept, its monitor's Current_Select_Info points at it.
struct Select_Record {
  int Last_Alt = -1;           // alternatives are 0 .. Last_Alt in statement order
  bool Has_Terminate = false;  // an open terminate alternative was registered
  int Alt_Index_Chosen = -1;   // Guarded by the acceptor's monitor lock while registered.
  bool Some_Alternative_Open = false;
  int Entry_List[kMax_Select_Alternatives] = {};  // entry per alternative; 0: closed/terminate
  int Else_Alt = -1;                              // the else part's alternative, -1: none
  int Delay_Alt = -1;                             // the earliest delay alternative, -1: none
  std::chrono::steady_clock::time_point Delay_Deadline{};  // its deadline
};

// What RTS_Do_Select returns.
struct Select_Result {
  int Alternative_Selected = -1;  // the accepted alternative, 0-based in statement order
  void* Params = nullptr;         // the caller's parameter block
  int Which_Entry = 0;            // the entry of the accepted call
  ECD_Rec* Call = nullptr;        // the accepted call
};

}  // namespace rendezvous::Tasking_Types_Pkg

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TASKING_TYPES_PKG_H_
