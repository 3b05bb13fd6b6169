// The interface entry points: each operation of Tasking_Interface hands over to the unit that
// does the work (see docs/design/tasking.md for the units); the environment task and the
// queries, which belong to no other unit, are here.
//
// Locking: see internal/master_pkg.cc. The queries take a task's monitor lock, and
// Is_Terminated Master_Lock under it (monitor before Master_Lock).
#include "rendezvous/tasking_interface.h"

#include <mutex>

#include "rendezvous/internal/deadlock_pkg.h"
#include "rendezvous/internal/delay_pkg.h"
#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/rendezvous_pkg.h"
#include "rendezvous/internal/selective_accept_pkg.h"
#include "rendezvous/internal/task_activation_pkg.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/internal/task_life.h"
#include "rendezvous/internal/tcb_pool.h"

namespace rendezvous::Tasking_Interface {

using Tasking_Types_Pkg::Monitor_Lock;
using Tasking_Types_Pkg::Task_Status;

// ---- The environment task ----

void Init_Environment_TCB() {
  if (Task_Control::Self() != nullptr) return;
  TCB_Type* env = TCB_Pool::Allocate_TCB(0);
  env->Code = nullptr;  // runs no task body: no task type's accepts are its own
  {
    Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
    env->Is_Environment = true;  // under the lock: the task report reads it under it
    env->Status = Task_Status::Runnable;
    env->Master = nullptr;
    env->Innermost_Submaster = nullptr;
  }
  Task_Control::Set_Self(env);
  Master_Pkg::RTS_Init_Master(Master_Pkg::Default_Master(), /*Task_Body_Master=*/true);
  Deadlock_Pkg::Start(env);
}

void Set_All_Waiting_End(All_Waiting_End end) noexcept {
  Deadlock_Pkg::Set_End(end);
}

void Finalize_Default_Master() {
  TCB_Type* env = Task_Control::Current();
  Master_Record* M = Master_Pkg::Default_Master();
  if (!M->Is_Open || M->Enclosing_Task != env) return;
  // Masters left open above the default one belong to scopes that an error with no handler
  // has abandoned: their tasks are not waited for.
  const bool abandoned_masters = env->Innermost_Submaster != M;
  Master_Pkg::Finalize_Master(M);
  TCB_Pool::Reap_Threads(/*all_tasks_gone=*/!abandoned_masters);
}

// ---- Masters and activation ----

void RTS_Init_Master(Master_Record* M, bool Task_Body_Master) {
  Master_Pkg::RTS_Init_Master(M, Task_Body_Master);
}

void RTS_Finalize_And_Pop(Master_Record* M) {
  Master_Pkg::RTS_Finalize_And_Pop(M);
}

void Register_Finalization(Master_Record* M, Finalization_Rec* F) {
  Task_Control::Current();  // a thread that is no task owns no master
  Master_Pkg::Register_Finalization(M, F);
}

void Stop_Dependents_At_Accept(Master_Record* M) {
  Task_Control::Current();  // a thread that is no task owns no master
  Master_Pkg::Stop_Dependents_At_Accept(M);
}

void RTS_Initialize_Activation_List(Activation_List* List) {
  Task_Control::Current();  // only a task declares tasks
  Task_Activation_Pkg::RTS_Initialize_Activation_List(List);
}

void RTS_Activate_Tasks(Activation_List* Act_List) {
  Task_Activation_Pkg::RTS_Activate_Tasks(Act_List);
}

void RTS_Activation_Succeeded() {
  Task_Activation_Pkg::RTS_Activation_Succeeded();
}

// ---- Creation ----

void RTS_Initialize_Task_With_Name(int Number_Of_Entries, Activation_List* Act_List,
                                   Master_Record* Master, Task_Code Code, void* Static_Link,
                                   Task_Obj_Header* Task_Obj_Address, int /*Priority*/,
                                   const bool* Elab_Bit, std::size_t Storage_Size, const char* Name,
                                   int Name_Index) {
  Task_Life::Create_Task(Number_Of_Entries, Act_List, Master, Code, Static_Link, Task_Obj_Address,
                         Elab_Bit, Storage_Size, Name, Name_Index);
}

// ---- Rendezvous ----

void RTS_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry) {
  Rendezvous_Pkg::RTS_Task_Entry_Call(Called_Task, Params, Which_Entry);
}

bool RTS_Timed_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry,
                               std::chrono::steady_clock::time_point Deadline) {
  return Rendezvous_Pkg::RTS_Timed_Task_Entry_Call(Called_Task, Params, Which_Entry, Deadline);
}

bool RTS_Conditional_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry) {
  return Rendezvous_Pkg::RTS_Conditional_Task_Entry_Call(Called_Task, Params, Which_Entry);
}

void RTS_Delay_Until(std::chrono::steady_clock::time_point Deadline) {
  Delay_Pkg::RTS_Delay_Until(Deadline);
}

void RTS_Call_Coming(Task_Obj_Header* Task) {
  Rendezvous_Pkg::RTS_Call_Coming(Task);
}

int Call_Coming_Reach() noexcept {
  return Rendezvous_Pkg::Call_Coming_Reach();
}

void* RTS_Simple_Accept(int Which_Entry) {
  return Rendezvous_Pkg::RTS_Simple_Accept(Which_Entry);
}

void RTS_End_Of_Rendezvous() {
  Rendezvous_Pkg::RTS_End_Of_Rendezvous();
}

void RTS_Except_End_Of_Rendezvous(const errors::Error& Exc) {
  Rendezvous_Pkg::RTS_Except_End_Of_Rendezvous(Exc);
}

// ---- Selective accept ----

void RTS_Start_Select(Select_Record* Select_Info_Ptr, int Number_Of_Alternatives) {
  Selective_Accept_Pkg::RTS_Start_Select(Select_Info_Ptr, Number_Of_Alternatives);
}

void RTS_Add_Open_Accept(int Which_Alt, int Which_Entry) {
  Selective_Accept_Pkg::RTS_Add_Open_Accept(Which_Alt, Which_Entry);
}

void RTS_Mark_Terminate_Alt() {
  Selective_Accept_Pkg::RTS_Mark_Terminate_Alt();
}

void RTS_Mark_Else_Alt(int Which_Alt) {
  Selective_Accept_Pkg::RTS_Mark_Else_Alt(Which_Alt);
}

void RTS_Add_Delay_Alt(int Which_Alt, std::chrono::steady_clock::time_point Deadline) {
  Selective_Accept_Pkg::RTS_Add_Delay_Alt(Which_Alt, Deadline);
}

Select_Result RTS_Do_Select() {
  return Selective_Accept_Pkg::RTS_Do_Select();
}

void RTS_Abandon_Select(const Select_Record* Select_Info_Ptr) noexcept {
  Selective_Accept_Pkg::RTS_Abandon_Select(Select_Info_Ptr);
}

// ---- Queries ----

TCB_Type* Self() noexcept {
  return Task_Control::Self();
}

bool Is_Callable(const Task_Obj_Header* Task) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return false;
  Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
  return T->Generation.load(std::memory_order_relaxed) == Task->Generation && T->Monitor.Callable;
}

int Entry_Count(const Task_Obj_Header* Task, int Which_Entry) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return 0;
  Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
  if (T->Generation.load(std::memory_order_relaxed) != Task->Generation) return 0;
  if (Which_Entry < 1 || Which_Entry > T->Num_Entries) return 0;
  int n = 0;
  for (const ECD_Rec* c = T->Monitor.Queues[Which_Entry - 1].Head; c; c = c->Next_In_Queue) ++n;
  return n;
}

bool Is_Terminated(const Task_Obj_Header* Task) noexcept {
  TCB_Type* T = Task->TCB;
  if (T == nullptr) return false;
  Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
  if (T->Generation.load(std::memory_order_relaxed) != Task->Generation) return true;
  Lock_Pkg::Lock_Guard master_lock(Master_Pkg::Master_Lock());
  return T->Status == Task_Status::Terminated;
}

Task_Code Current_Task_Code() {
  return Task_Control::Current()->Code;
}

bool In_Rendezvous_With(const ECD_Rec* Call) noexcept {
  const TCB_Type* self = Task_Control::Self();
  return self != nullptr && self->Call_In_Rendezvous == Call;
}

}  // namespace rendezvous::Tasking_Interface
