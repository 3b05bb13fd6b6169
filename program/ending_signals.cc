// The handler of the ending signals: give standard input back, then die by the same signal;
// SIGQUIT first has the task report written by a thread of its own.
//
// Locking: none in the handler. It touches only the console layer's async-signal-safe release,
// the signal state of its own thread and a semaphore post. The report thread takes the tasking
// layer's locks as the report says (never in a signal handler).
#include "program/ending_signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "rendezvous/task_report.h"
#include "textio/get.h"

namespace program {
namespace {

// Set once, before the handler is installed, when the report thread runs; read by the handler.
volatile std::sig_atomic_t g_report_thread = 0;
sem_t g_quit;  // posted by the handler on SIGQUIT; the report thread waits on it

// Gives standard input back and dies by `signal_number`. Requires the ending signals blocked
// in the calling thread and the signal's action at its default: unblocking the signal after the
// release delivers the raised copy at once, and its default action ends the process.
void Release_And_Die(int signal_number) {
  textio::Release_Standard_Input();
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
}

// Runs with every ending signal blocked (sa_mask) and, through SA_RESETHAND, with this signal's
// action back at its default. SIGQUIT, when the report thread runs, only wakes that thread
// (sem_post is async-signal-safe); a second SIGQUIT then finds the default action and ends the
// process at once, should the report never end.
void Release_Then_End(int signal_number) {
  const int saved = errno;
  if (signal_number == SIGQUIT && g_report_thread) {
    ::sem_post(&g_quit);
  } else {
    Release_And_Die(signal_number);
  }
  errno = saved;  // not reached while the default action of an ending signal ends the process
}

// The report thread: a plain thread, no task. It blocks the ending signals for its whole life,
// so their handlers run on the program's threads and never on it, and waits for SIGQUIT; then
// it writes the task report to standard error and ends the process by SIGQUIT as the handler
// would have. A report is made without stopping the tasks, so it waits for no task.
void* Report_Then_End(void*) {
  while (::sem_wait(&g_quit) != 0) {
  }
  Tasking::Write_Task_Report_To_Fd(STDERR_FILENO);
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(SIGQUIT, &deflt, nullptr);
  Release_And_Die(SIGQUIT);
  return nullptr;
}

// Starts the report thread with the ending signals blocked (the new thread inherits the mask).
// Returns whether it runs.
bool Start_Report_Thread(const sigset_t& ending) {
  if (::sem_init(&g_quit, 0, 0) != 0) return false;
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &ending, &old) != 0) return false;
  pthread_attr_t attr;
  bool started = false;
  if (::pthread_attr_init(&attr) == 0) {
    ::pthread_attr_setstacksize(&attr, 256 * 1024);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    started = ::pthread_create(&thread, &attr, &Report_Then_End, nullptr) == 0;
    if (started) ::pthread_setname_np(thread, "task report");
    ::pthread_attr_destroy(&attr);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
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
    if (s == SIGQUIT && !g_report_thread)
      g_report_thread = Start_Report_Thread(action.sa_mask) ? 1 : 0;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace program
