// The handler of the ending signals: give standard input back, then die by the same signal.
//
// Locking: none. The handler touches only the console layer's async-signal-safe release and the
// signal state of its own thread.
#include "program/ending_signals.h"

#include <pthread.h>

#include <cerrno>

#include "textio/get.h"

namespace program {
namespace {

// Runs with every ending signal blocked (sa_mask) and, through SA_RESETHAND, with this signal's
// action back at its default. Unblocking the signal after the release delivers the raised copy at
// once, and its default action ends the process.
void Release_Then_End(int signal_number) {
  const int saved = errno;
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

}  // namespace program
