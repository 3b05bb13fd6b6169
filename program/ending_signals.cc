// The handler of the ending signals: give standard input back, then die by the same signal;
// SIGQUIT first has the task report written by a copy of the process.
//
// Locking: none. The handler touches only the console layer's async-signal-safe release, the
// signal state of its own thread, and _Fork, waitpid and _exit; the copy of the process reads
// the tasks without locks (it has no other thread that could hold or change them).
#include "rendezvous/program/ending_signals.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "rendezvous/task_report.h"
#include "rendezvous/textio/get.h"

namespace rendezvous::program {
namespace {

// Writes the task report from a copy of the process, made here, and waits until the copy has
// ended. No copy can be made (no process to be had): no report.
void Report_Tasks() {
  const pid_t copy = ::_Fork();  // unlike fork, runs no handler of the program: signal-safe
  if (copy == 0) {
    Tasking::Write_Task_Report_Of_Copy(STDERR_FILENO);
    ::_exit(0);  // no atexit handler: the copy must not give standard input back
  }
  if (copy < 0) return;
  int status;
  while (::waitpid(copy, &status, 0) < 0 && errno == EINTR) {
  }
}

// Runs with every ending signal blocked (sa_mask) and, through SA_RESETHAND, with this signal's
// action back at its default. Unblocking the signal after the release delivers the raised copy at
// once, and its default action ends the process.
void Release_Then_End(int signal_number) {
  const int saved = errno;
  if (signal_number == SIGQUIT) Report_Tasks();
  textio::Release_Standard_Input();
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  errno = saved;  // not reached while the default action of an ending signal ends the process
}

}  // namespace

void Release_Input_On_Ending_Signals() noexcept {
  struct sigaction action {};
  action.sa_handler = &Release_Then_End;
  sigemptyset(&action.sa_mask);
  for (const int s : kEnding_Signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESETHAND;
  for (const int s : kEnding_Signals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace rendezvous::program
