// A poller: calls that are made only when the server is waiting for them.
//
// The server WORKER is first busy (it waits for START); a conditional call made meanwhile is not
// made and queues nothing. Then the main task polls: between its tries it does work of its own
// until the worker waits at its accept and takes the call.
#include <cstdio>

#include <rendezvous/tasking.h>
#include <chrono>

namespace {

struct Job_Params {
  int Value;
};

struct WORKER {
  static constexpr int Num_Entries = 2;
  using START = rendezvous::Tasking::Entry<1, rendezvous::Tasking::No_Params, WORKER>;
  using JOB = rendezvous::Tasking::Entry<2, Job_Params, WORKER>;

  void Body() {
    rendezvous::Tasking::Accept<START>([](rendezvous::Tasking::No_Params&) {});
    rendezvous::Tasking::Accept<JOB>([](Job_Params& p) { p.Value *= 2; });
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<WORKER> worker(master, "MAIN.WORKER");
  Job_Params p{21};
  if (!rendezvous::Tasking::Call_If_Waiting<WORKER::JOB>(worker, p)) {
    std::printf("the worker is busy; calls queued: %d\n",
                rendezvous::Tasking::Entry_Count<WORKER::JOB>(worker));
  }
  rendezvous::Tasking::Call<WORKER::START>(worker);
  while (!rendezvous::Tasking::Call_If_Waiting<WORKER::JOB>(worker, p)) {
    // the poller's own work between its tries would go here
    rendezvous::Tasking::Delay(std::chrono::microseconds(100));
  }
  std::printf("the worker took the job: %d\n", p.Value);
}

}  // namespace

int main() {
  {
    rendezvous::Tasking::Environment_Task environment;
    MAIN();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
