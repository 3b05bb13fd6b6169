// A client that gives up when it is not served in time.
//
// The server ORACLE answers QUESTION only after it has been told to OPEN. The main task first asks
// with a deadline of 10 ms while the oracle waits for OPEN: its call is withdrawn, and the oracle
// shows no trace of it (no call queued). Once the oracle is open, a question with a deadline an
// hour ahead is answered.
#include <cstdio>

#include <rendezvous/tasking.h>
#include <chrono>

namespace {

struct Question_Params {
  int Answer;
};

struct ORACLE {
  static constexpr int Num_Entries = 2;
  using OPEN = rendezvous::Tasking::Entry<1, rendezvous::Tasking::No_Params, ORACLE>;
  using QUESTION = rendezvous::Tasking::Entry<2, Question_Params, ORACLE>;

  void Body() {
    rendezvous::Tasking::Accept<OPEN>([](rendezvous::Tasking::No_Params&) {});
    rendezvous::Tasking::Accept<QUESTION>([](Question_Params& p) { p.Answer = 42; });
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<ORACLE> oracle(master, "MAIN.ORACLE");
  Question_Params p{0};
  if (!rendezvous::Tasking::Call_For<ORACLE::QUESTION>(oracle, p, std::chrono::milliseconds(10))) {
    std::printf("gave up after 10 ms; calls still queued: %d\n",
                rendezvous::Tasking::Entry_Count<ORACLE::QUESTION>(oracle));
  }
  rendezvous::Tasking::Call<ORACLE::OPEN>(oracle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  if (rendezvous::Tasking::Call_Until<ORACLE::QUESTION>(oracle, p, deadline)) {
    std::printf("answered in time: %d\n", p.Answer);
  }
}

}  // namespace

int main() {
  {
    rendezvous::Tasking::Environment_Task environment;
    MAIN();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
