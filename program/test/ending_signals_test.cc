// The signal policy's choices, read back from the process's signal actions: which signals get the
// releasing handler, which keep the action someone else gave them, and that a second call
// changes nothing. What the handler does when a signal comes is seen end to end in program_test.
#include "rendezvous/program/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

namespace rendezvous::program {
namespace {

void Someone_Elses_Handler(int) {}

struct sigaction Action_Of(int s) {
  struct sigaction a {};
  EXPECT_EQ(sigaction(s, nullptr, &a), 0);
  return a;
}

// Signals whose action this process may read (the C library keeps a few real-time ones).
bool Readable(int s) {
  struct sigaction a {};
  return sigaction(s, nullptr, &a) == 0;
}

bool Is_Ending(int s) {
  return std::find(std::begin(kEnding_Signals), std::end(kEnding_Signals), s) !=
         std::end(kEnding_Signals);
}

TEST(Ending_Signals, Only_Ending_Signals_With_Their_Default_Action_Are_Taken) {
  // Before the policy: SIGINT ignored and SIGHUP handled by someone else, as a shell or a
  // preloaded library may leave them; SIGTERM and SIGQUIT at their defaults.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, nullptr), 0);
  struct sigaction other {};
  other.sa_handler = &Someone_Elses_Handler;
  ASSERT_EQ(sigaction(SIGHUP, &other, nullptr), 0);
  for (int s : {SIGTERM, SIGQUIT}) ASSERT_EQ(Action_Of(s).sa_handler, SIG_DFL) << s;
  struct sigaction before[NSIG] = {};
  for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &before[s]);

  Release_Input_On_Ending_Signals();

  const auto releasing = Action_Of(SIGTERM).sa_handler;
  EXPECT_NE(releasing, SIG_DFL);
  EXPECT_NE(releasing, SIG_IGN);
  EXPECT_EQ(Action_Of(SIGQUIT).sa_handler, releasing);
  EXPECT_NE(Action_Of(SIGTERM).sa_flags & SA_RESETHAND, 0) << "the handler is not one-shot";
  EXPECT_EQ(Action_Of(SIGINT).sa_handler, SIG_IGN) << "an ignored signal was taken";
  EXPECT_EQ(Action_Of(SIGHUP).sa_handler, &Someone_Elses_Handler) << "a handled signal was taken";
  // While the handler runs, the other ending signals wait.
  const struct sigaction term = Action_Of(SIGTERM);
  for (int s : kEnding_Signals) EXPECT_TRUE(sigismember(&term.sa_mask, s)) << s;
  // Every other signal (SIGSEGV, SIGUSR1, SIGALRM, SIGPIPE among them) is left as it was.
  for (int s = 1; s < NSIG; ++s) {
    if (Is_Ending(s) || !Readable(s)) continue;
    SCOPED_TRACE(s);
    const struct sigaction now = Action_Of(s);
    EXPECT_EQ(now.sa_handler, before[s].sa_handler);
    EXPECT_EQ(now.sa_flags, before[s].sa_flags);
  }

  // Once more: the signals already taken are no longer at their default, so nothing changes.
  Release_Input_On_Ending_Signals();
  for (int s : kEnding_Signals) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Action_Of(s).sa_handler, s == SIGINT   ? SIG_IGN
                                       : s == SIGHUP ? &Someone_Elses_Handler
                                                     : releasing);
  }
}

}  // namespace
}  // namespace rendezvous::program
