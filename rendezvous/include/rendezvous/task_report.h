// The task report: what every task of the process is doing now, for a reader of a program that
// hangs.
//
// What it offers: Write_Task_Report writes one line per task (and one more per entry with
// calls queued on it) to a stream; Write_Task_Report_To_Fd writes the same text to a file
// descriptor without allocating; Write_Task_Report_Of_Copy writes it from a copy of the
// process made in a signal handler (the programs' SIGQUIT).
//
// The text. A first line "tasks of the process:", then for each control block, newest first,
// "  NAME: STATE", where NAME is the task's name with "(i)" for element i of an array
// ("environment task" for the environment task) and STATE one of
//   running
//   not yet activated
//   waiting for the activation of its tasks
//   calling entry E of NAME, queued
//   calling entry E of NAME, in rendezvous
//   calling entry E of NAME, queued, until N ms from now    (a timed call; or "N ms ago")
//   calling entry E of NAME, in rendezvous, until N ms ago  (accepted in time, still served)
//   delayed until N ms from now
//   at an accept of entry E (N queued)
//   at a selective accept of entry E (N queued), entry F (M queued)[, or terminate]
//   waiting for the dependents of its master
//   terminated
// and, below a task with calls waiting, "    queued on entry E: NAME, NAME" (callers in
// arrival order, at most 8 named, then "and N more"). A terminated task stays in the report
// until its control block is reused by a new task. Entries are shown by number: the layer
// knows no entry names. A timed call shows its time limit after the call's state, a delay its
// end, both as the distance from the moment of the report (steady_clock has no calendar time).
//
// Threads: any thread, a task or not. The report reads each task under that task's monitor
// lock (and, for a task in an entry call, the called task's, to see whether the call is still
// queued), then names and states under Master_Lock: one lock at a time, each briefly, and
// nothing is written while one is held; it does not stop the tasks. Its cost grows with the
// control blocks ever made (a walk of all of them). It is a snapshot: tasks go on while it is
// made, so two lines may show two moments (a caller "queued" on a server shown "running").
#ifndef RENDEZVOUS_TASK_REPORT_H_
#define RENDEZVOUS_TASK_REPORT_H_

#include "rendezvous/errors/export.h"

#include <iosfwd>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::Tasking {

// Writes the report to `out`; stops at the first failed write (the stream's state shows it).
void Write_Task_Report(std::ostream& out);

// Writes the report to `fd`, allocating nothing; false when a write failed.
bool Write_Task_Report_To_Fd(int fd) noexcept;

// Writes "the waits that hold them:" and, for each task that has not terminated, one line
// "  NAME -> ..." naming whom it waits for: "CALLEE (calling entry E, queued)" (or ", in
// rendezvous)"), "D1, D2 (its master's dependents)" (the dependents still there, at most 8 named),
// "a call of entry E or entry F, which no task makes" (at an accept), else its state; then one
// line "  a cycle: A -> B -> A" for each cycle of these waits found. Meant for tasks that have all
// stopped (the layer's finding that every task waits): the same locks as the report, and each
// line may show another moment when tasks still run. Static storage, at most 512 tasks shown;
// allocates nothing. Call from one thread at a time. False when a write failed.
bool Write_Waits_To_Fd(int fd) noexcept;

// The same, in a copy of the process made by _Fork (from a signal handler, say): the copy's only
// thread reads the tasks as they were at the copy, taking no lock (a lock held by a thread
// that is not in the copy stays held), so a task whose monitor lock was held then gets
// " (its monitor was locked)" after its state. Allocates nothing and blocks on nothing but
// the writes. Call only in such a copy.
bool Write_Task_Report_Of_Copy(int fd) noexcept;

}  // namespace rendezvous::Tasking

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TASK_REPORT_H_
