// Tasking_Interface: the operations of the tasking layer, as the programs call them.
//
// What it offers: task creation (RTS_Initialize_Task_With_Name) into an activation list and a
// master, activation, the entry call, the simple accept and both ends of a rendezvous, the
// selective accept (RTS_Start_Select .. RTS_Do_Select), masters, and the environment task. Most
// programs use the thin C++ layer in rendezvous/tasking.h, which expands to the calling patterns
// below; this header is the layer underneath.
//
// Calling patterns:
//   1. A scope that declares tasks: RTS_Init_Master on entry; per group of tasks declared
//      together RTS_Initialize_Activation_List, RTS_Initialize_Task_With_Name per task (in
//      declaration order), RTS_Activate_Tasks; the statements; RTS_Finalize_And_Pop at the end
//      (also when an error leaves the scope).
//   2. A task body (Code, called on the task's thread): local declarations;
//      RTS_Activation_Succeeded; statements; return.
//   3. An accept statement: Params = RTS_Simple_Accept(E); the body through Params;
//      RTS_End_Of_Rendezvous. When an error leaves the body: RTS_Except_End_Of_Rendezvous with
//      it, then raise it again in the acceptor.
//   4. An entry call: fill the parameter block; RTS_Task_Entry_Call.
//   5. A selective accept: RTS_Start_Select(&R, N); RTS_Add_Open_Accept(k, E) for each open
//      alternative in statement order; RTS_Mark_Terminate_Alt when it has an open terminate
//      alternative; RTS_Do_Select; the chosen alternative's body and end as in pattern 3.
//
// Every operation acts for the current task, found through a per-thread reference; the
// process's first thread becomes the environment task in Init_Environment_TCB, which must run
// before any other operation (the programs' start-up does it; test mains do it too). A thread
// that is not a task (one the program made itself) cannot take part: every operation that acts
// for the current task raises PROGRAM_ERROR "tasking operation on a thread that is no task: ..."
// (the message names the fix) there, before it changes anything. The queries (Self, Is_Callable,
// Entry_Count, Is_Terminated) act for no task and may be called from any thread.
//
// Blocking: RTS_Activate_Tasks (for the reports), RTS_Task_Entry_Call (until the rendezvous has
// ended), RTS_Simple_Accept and RTS_Do_Select (until a call is accepted), RTS_Finalize_And_Pop
// and Finalize_Default_Master (until the dependents have gone). No wait has a time limit, and no
// lock is held while waiting.
//
// Stopping: a task that waits in RTS_Simple_Accept or RTS_Do_Select can be stopped (its master
// taking the terminate alternative, or Stop_Dependents_At_Accept). The wait then
// throws rendezvous::Tasking_Types_Pkg::Abort_Signal, which is neither a rendezvous::errors::Error
// nor a std::exception and is caught only by the layer's task envelope. Task bodies must let it
// pass: no catch (...) that does not rethrow.
//
// Memory ordering: a rendezvous orders both ways. What the caller wrote before its entry call
// is visible to the acceptor after RTS_Simple_Accept / RTS_Do_Select returns, and what the
// acceptor wrote before ending the rendezvous is visible to the caller after its call returns.
// Activation orders the creator's writes before the task body, and a task's termination orders
// its writes before its master's completion returns.
#ifndef RENDEZVOUS_TASKING_INTERFACE_H_
#define RENDEZVOUS_TASKING_INTERFACE_H_

#include "rendezvous/errors/export.h"

#include <chrono>
#include <cstddef>

#include "rendezvous/errors/errors.h"
#include "rendezvous/tasking_types_pkg.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::Tasking_Interface {

using Tasking_Types_Pkg::Abort_Signal;
using Tasking_Types_Pkg::Activation_List;
using Tasking_Types_Pkg::ECD_Rec;
using Tasking_Types_Pkg::Finalization_Rec;
using Tasking_Types_Pkg::kMax_Select_Alternatives;
using Tasking_Types_Pkg::Master_Record;
using Tasking_Types_Pkg::Select_Record;
using Tasking_Types_Pkg::Select_Result;
using Tasking_Types_Pkg::Task_Code;
using Tasking_Types_Pkg::Task_Obj_Header;
using Tasking_Types_Pkg::TCB_Type;

// ---- The environment task ----

// Makes the calling thread (the process's first) the environment task: a control block of its
// own, callable, Runnable, with the default master entered. Calling it again on the same thread
// does nothing.
void Init_Environment_TCB();

// Completes the default master (waits for the tasks that depend on it) and nothing else: masters
// left open by an error that had no handler are not completed. Call on the environment task.
void Finalize_Default_Master();

// When every task of the process, the environment task included, waits in a wait of the layer
// that has no time limit, nothing can ever wake any of them: the layer writes "every task is
// waiting:", the task report and the waits that hold the tasks (task_report.h) on standard
// error, once, and then has the environment task, inside its wait, call the end installed here,
// which must end the process and not return (the programs' start-up installs one that reports
// PROGRAM_ERROR "every task is waiting" as an error with no handler). With none installed the
// environment task raises that error inside its wait, which cannot propagate: std::terminate.
// The environment variable RENDEZVOUS_DEADLOCK, read by Init_Environment_TCB, changes this:
// "report" writes the report and ends nothing (the tasks go on waiting), "off" finds nothing.
// A task that waits outside the layer (a read, a sleep, a lock of its own) or in a timed wait
// counts as running. Install before Init_Environment_TCB.
using All_Waiting_End = void (*)() noexcept;
void Set_All_Waiting_End(All_Waiting_End end) noexcept;

// ---- Masters ----

// Enters master M for the current task (M becomes its innermost master). Does nothing when M
// already is the current task's innermost master. The programs pass Task_Body_Master = false.
void RTS_Init_Master(Master_Record* M, bool Task_Body_Master);

// Completes the current task's innermost master, then each enclosing one, up to and including
// M, and leaves them. Does nothing when M is not open. Blocks until their dependents are gone.
// Raises PROGRAM_ERROR when a finalisation action of one of them raised an error (the masters
// are left all the same).
void RTS_Finalize_And_Pop(Master_Record* M);

// Registers a finalisation action of M's scope, run (last registered first) when M completes,
// after its dependents have gone.
void Register_Finalization(Master_Record* M, Finalization_Rec* F);

// Stops the dependents of M that wait, or will wait, at an accept that nobody is going to call:
// each dependent becomes uncallable at once (calls queued on it, and later calls, raise
// TASKING_ERROR in their callers), and leaves its current or next accept wait without running
// another statement of its body. A dependent that never reaches an accept again runs to its
// end. Called by M's owner, typically just before leaving the scope; PROGRAM_ERROR when the
// current task is not the one that entered M.
void Stop_Dependents_At_Accept(Master_Record* M);

// ---- Activation ----

// Makes the list empty.
void RTS_Initialize_Activation_List(Activation_List* List);

// Starts every task of the list and returns once each has reported. An empty list returns at
// once. PROGRAM_ERROR, before any task is started, when a task's body-elaborated flag is false
// (the tasks stay unactivated dependents, released when their master completes). TASKING_ERROR,
// after every report, when some task completed before reporting its activation.
void RTS_Activate_Tasks(Activation_List* Act_List);

// Reports the current task's activation as complete. Called by a task body after its local
// declarations and before its first statement; a second call does nothing.
void RTS_Activation_Succeeded();

// ---- Creation ----

// Creates one task, not yet running, bound to *Task_Obj_Address and appended to Act_List. Its
// thread is created now and waits until activation. Master: the master it depends on (null: the
// default master). Code/Static_Link: the body and its context; Code receives Task_Obj_Address.
// Priority: ignored (every task runs at its creator's priority). Elab_Bit: the task type's
// body-elaborated flag, checked at activation. Storage_Size: stack bytes, 0 for the default
// (256 KiB; rendezvous/internal/task_stacks.h says why). Name: null, or a text that lives as
// long as the task; the task's thread carries a cut of it (with Name_Index, the task's index in
// its array, -1 for none) and the task report shows it (Tasking::Write_Task_Report).
// STORAGE_ERROR when no control block or thread can be had; tasks created before stay.
void RTS_Initialize_Task_With_Name(int Number_Of_Entries, Activation_List* Act_List,
                                   Master_Record* Master, Task_Code Code, void* Static_Link,
                                   Task_Obj_Header* Task_Obj_Address, int Priority,
                                   const bool* Elab_Bit, std::size_t Storage_Size, const char* Name,
                                   int Name_Index = -1);

// ---- Rendezvous ----

// Calls entry Which_Entry (1-based) of the task, with the caller's parameter block Params;
// returns when the rendezvous has ended. TASKING_ERROR when the task has gone, has completed, or
// completes before the call is served; PROGRAM_ERROR, at once, when the task is the caller
// itself (it could never accept the call); any error the accept body ended with is raised here.
// Allocates nothing: the call record is in this frame.
void RTS_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry);

// The timed entry call: as RTS_Task_Entry_Call, but a call that no accept has taken by Deadline
// is withdrawn from its queue (no trace is left: the entry's count and the order of the other
// calls are as if it had never been made) and false is returned. A call accepted before the
// deadline runs to the end of its rendezvous whatever the time, and true is returned. A deadline
// already passed still makes the call if the acceptor waits for it now. The same errors as
// RTS_Task_Entry_Call. Allocates nothing.
bool RTS_Timed_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry,
                               std::chrono::steady_clock::time_point Deadline);
// The conditional entry call: made only when the task waits at an accept (or a selective
// accept) with the entry open right now; otherwise returns false at once, queueing nothing.
// Returns true when the rendezvous happened. The same errors as RTS_Task_Entry_Call.
bool RTS_Conditional_Task_Entry_Call(Task_Obj_Header* Called_Task, void* Params, int Which_Entry);

// Delays the calling task until Deadline has passed (at once when it has); never returns
// earlier. The task report shows the task as delayed until then. PROGRAM_ERROR on a thread that
// is no task. Allocates nothing.
void RTS_Delay_Until(std::chrono::steady_clock::time_point Deadline);

// "A call to this task is coming": the calling task tells the layer that it will call Task
// soon, and the layer may wake Task ahead if it sleeps (when the process has a CPU free for it
// now), so that it spins at its accept instead of sleeping when the call comes. The wake is sent
// by the acceptor of the calling task's next entry call once that rendezvous has ended (or by
// the calling task's next announcement, if no rendezvous took it): announce a call before the
// call that comes before it. Only a hint: it changes no call's outcome, and a task that has
// gone, has completed or waits for something else is at worst woken once for nothing. The next
// entry call after an announcement counts as part of a sweep (the caller is not back at that
// acceptor soon), which steers both partners' next waits. PROGRAM_ERROR on a thread that is no
// task. Allocates nothing.
void RTS_Call_Coming(Task_Obj_Header* Task);

// How many calls ahead a caller that calls the tasks of an array in order announces its calls:
// 0 (never) when the process has too few CPUs for tasks woken ahead; it follows the CPU count.
int Call_Coming_Reach() noexcept;

// Accepts one call of Which_Entry, waiting for it if none is queued; returns the caller's
// parameter block. The caller stays held until the rendezvous ends.
void* RTS_Simple_Accept(int Which_Entry);

// Ends the innermost rendezvous normally: its caller returns from its entry call.
void RTS_End_Of_Rendezvous();

// Ends the innermost rendezvous with Exc: its caller raises a copy of Exc at its entry call.
// The acceptor then raises Exc itself (pattern 3).
void RTS_Except_End_Of_Rendezvous(const errors::Error& Exc);

// ---- Selective accept ----

// Starts one execution: the record is cleared with every alternative closed, and is the
// current task's select under construction. PROGRAM_ERROR when Number_Of_Alternatives is
// outside 1 .. kMax_Select_Alternatives.
void RTS_Start_Select(Select_Record* Select_Info_Ptr, int Number_Of_Alternatives);

// Registers alternative Which_Alt (0-based) as an open accept of Which_Entry (1-based).
// PROGRAM_ERROR when that alternative is already open.
void RTS_Add_Open_Accept(int Which_Alt, int Which_Entry);

// Registers the open terminate alternative.
void RTS_Mark_Terminate_Alt();

// Registers alternative Which_Alt as the else part: chosen at once when no open accept has a
// queued call. PROGRAM_ERROR when that alternative is already open or an else part is.
void RTS_Mark_Else_Alt(int Which_Alt);

// Registers alternative Which_Alt as a delay alternative with its deadline: chosen when no call
// has been accepted by then. Of several, the earliest deadline is the one that counts.
// PROGRAM_ERROR when that alternative is already open.
void RTS_Add_Delay_Alt(int Which_Alt, std::chrono::steady_clock::time_point Deadline);

// Accepts one call on an open alternative, waiting for it if none is queued: the first open
// alternative in statement order with a queued call, else the first call to arrive. With the
// terminate alternative open the task waits as terminable and may be stopped by its master.
// With an else part, returns it at once when no call is queued; with a delay alternative,
// returns it when no call has been accepted by its deadline (the result then holds no call).
// PROGRAM_ERROR when nothing is open, and for an else part beside a delay or a terminate
// alternative, or a delay beside a terminate alternative (see the guide).
Select_Result RTS_Do_Select();

// Forgets the record as the current task's selective accept under construction, if it is: for
// an execution left by an error (in a guard, say) before RTS_Do_Select. Does nothing otherwise,
// also on a thread that is no task.
void RTS_Abandon_Select(const Select_Record* Select_Info_Ptr) noexcept;

// ---- Queries ----

// The current task's control block (null on a thread that is not a task).
TCB_Type* Self() noexcept;

// True while the task of the object exists and is callable.
bool Is_Callable(const Task_Obj_Header* Task) noexcept;

// The number of calls queued on entry Which_Entry of the task (0 when it has gone).
int Entry_Count(const Task_Obj_Header* Task, int Which_Entry) noexcept;

// True once the task of the object has terminated (or been released).
bool Is_Terminated(const Task_Obj_Header* Task) noexcept;

// The current task's body (Code of its creation; null for the environment task): the thin
// layer's identity of the task's type. PROGRAM_ERROR on a thread that is no task.
Task_Code Current_Task_Code();

// Whether Call is the current task's innermost call in rendezvous (false on a thread that is
// no task).
bool In_Rendezvous_With(const ECD_Rec* Call) noexcept;

}  // namespace rendezvous::Tasking_Interface

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TASKING_INTERFACE_H_
