// The signal policy of a program: standard input is given back before a termination request
// ends the process.
//
// Defines `Release_Input_On_Ending_Signals`, which the program start-up calls once, and
// `kEnding_Signals`, the signals it concerns: SIGHUP, SIGINT, SIGQUIT and SIGTERM, the requests
// by which a terminal, a user or a supervisor ends a process.
//
// Why. The console layer reads a regular file or a pipe ahead of what it has consumed and puts
// the rest back when the program ends (rendezvous::textio::Release_Standard_Input). A terminating
// signal ends the process without that ending, so it must still put standard input back at the
// first byte not consumed before the process dies: whoever reads standard input next (the next
// command of a script) must find exactly the bytes the program did not consume.
//
// What it does. For each ending signal whose action is still the default one, installs a handler
// that gives standard input back and then ends the process by the default action of the same
// signal, so the parent sees the same termination by that signal. A signal that someone else has
// ignored or taken keeps its action. Nothing else is touched: the fault signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, ...) belong to debuggers and sanitizers and find a process whose state cannot be
// trusted; SIGUSR1, SIGUSR2 and SIGALRM belong to whoever uses them; SIGPIPE is ignored by the
// start-up, which turns a write to a reader that has gone into USE_ERROR.
//
// SIGQUIT, the request of a user who wants to know why a program hangs, first has the task
// report (rendezvous/task_report.h) written to standard error. A handler may take no lock, and
// a thread kept waiting for the signal would take a thread and a stack from every program (the
// programs run under limits on both), so the handler makes a copy of the process (_Fork, which
// is async-signal-safe): the copy's only thread writes the report of the tasks as they were at
// that instant, taking no lock, and ends; the handler waits for it, then gives standard input
// back and ends the process by SIGQUIT as before. The tasks are not stopped meanwhile. When no
// copy can be made, the end comes without the report. A second SIGQUIT during the report finds
// the default action and ends the process at once.
//
// Threads: call once, from the process's first thread, before any other thread exists. The
// handler may run on any thread; the release it makes is async-signal-safe and safe beside the
// reading thread (textio/get.h). While it runs, the other ending signals are held back, so one
// release is never cut short by another signal's end.
// Memory ordering: none beyond what the release itself uses.
#ifndef RENDEZVOUS_PROGRAM_ENDING_SIGNALS_H_
#define RENDEZVOUS_PROGRAM_ENDING_SIGNALS_H_

#include "rendezvous/errors/export.h"

#include <signal.h>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::program {

inline constexpr int kEnding_Signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Installs the releasing handler for each ending signal that still has its default action.
void Release_Input_On_Ending_Signals() noexcept;

}  // namespace rendezvous::program

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_PROGRAM_ENDING_SIGNALS_H_
