// A program whose tasks end up all waiting, in the way its first argument names, run as a child
// process by deadlock_test; it prints nothing itself when the layer finds the deadlock.
//
//   mutual    PEER A and PEER B call each other's entry PING
//   master    OUTER waits at the end of its own scope for INNER, which calls OUTER's entry HELLO
//             (entry 2)
//   server    SERVER waits at an accept of GET; its only caller, the main task, waits for it
//   select    GUARDED at a selective accept: entries 1 and 2 closed by their guards, 3 open;
//             nobody calls entry 3
//   timed     the main task's timed call of GUARDED's closed entry 1 runs out (no report
//             meanwhile), then the main task waits for GUARDED as in the select case
//   reads     READER waits in a read of standard input, SLEEPER in a sleep of its own, both
//             while the main task and SERVER wait in the layer; then each calls GET and all end
//             (no report: a task in a read or a sleep counts as running)
//
// Built three ways: with the program start-up (DEADLOCK_PROBE_PROGRAM: the end reports
// PROGRAM_ERROR as an error with no handler) and on the environment task alone (futex and
// condition-variable builds of the layer, where the end is std::terminate).
//
// With the setting "off" the layer finds nothing; a watcher thread of the probe's own (no task)
// then sees the census reach no awake task and every other thread asleep, says
// "all tasks wait, nothing was reported" on standard error and ends the process with status 3.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "rendezvous/internal/task_census.h"
#include "rendezvous/tasking.h"
#if defined(DEADLOCK_PROBE_PROGRAM)
#include "rendezvous/program/program.h"
#endif

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entries;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::No_Params;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Ref;

const char* g_case = "";

struct PEER;
struct Peer_Params {
  Task_Ref<PEER> Other;
};
struct PEER {
  using START = Entry<1, Peer_Params, PEER>;
  using PING = Entry<2, No_Params, PEER>;
  using Entries = rendezvous::Tasking::Entries<START, PING>;
  static constexpr int Num_Entries = 2;
  std::optional<Task_Ref<PEER>> Other;
  void Body() {
    Accept<START>([this](Peer_Params& p) { Other = p.Other; });
    Call<PING>(*Other);
  }
};

struct SERVER {
  using GET = Entry<1, No_Params, SERVER>;
  static constexpr int Num_Entries = 1;
  void Body() {
    Accept<GET>([](No_Params&) {});
  }
};

// Serves `n` calls of GET, one at a time.
struct SERVE_N {
  using GET = Entry<1, No_Params, SERVE_N>;
  static constexpr int Num_Entries = 1;
  explicit SERVE_N(int n) : N(n) {}
  int N;
  void Body() {
    for (int i = 0; i < N; ++i) Accept<GET>([](No_Params&) {});
  }
};

struct OUTER;
std::optional<Task_Ref<OUTER>> g_outer;  // set by OUTER's START, before INNER exists
struct INNER {
  static constexpr int Num_Entries = 0;
  void Body();
};
struct Outer_Params {
  Task_Ref<OUTER> Self;
};
struct OUTER {
  using START = Entry<1, Outer_Params, OUTER>;
  using HELLO = Entry<2, No_Params, OUTER>;
  using Entries = rendezvous::Tasking::Entries<START, HELLO>;
  static constexpr int Num_Entries = 2;
  void Body() {
    Accept<START>([](Outer_Params& p) { g_outer = p.Self; });
    Master_Scope scope;
    Task<INNER> inner(scope, "DL.OUTER.INNER");
  }  // the scope's end waits for INNER; HELLO is never accepted
};
void INNER::Body() {
  Call<OUTER::HELLO>(*g_outer);
}

struct GUARDED {
  using E1 = Entry<1, No_Params, GUARDED>;
  using E2 = Entry<2, No_Params, GUARDED>;
  using E3 = Entry<3, No_Params, GUARDED>;
  using Entries = rendezvous::Tasking::Entries<E1, E2, E3>;
  static constexpr int Num_Entries = 3;
  bool Full = true;
  bool Empty = true;
  void Body() {
    Selective_Accept s(3);
    if (!Full) s.Open<E1>(0);
    if (!Empty) s.Open<E2>(1);
    s.Open<E3>(2);
    s.Wait();
  }
};

struct READER {
  static constexpr int Num_Entries = 0;
  explicit READER(Task_Ref<SERVE_N> server) : Server(server) {}
  Task_Ref<SERVE_N> Server;
  void Body() {
    char c;
    while (::read(0, &c, 1) < 0) {
    }
    Call<SERVE_N::GET>(Server);
  }
};

struct SLEEPER {
  static constexpr int Num_Entries = 0;
  explicit SLEEPER(Task_Ref<SERVE_N> server) : Server(server) {}
  Task_Ref<SERVE_N> Server;
  void Body() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Call<SERVE_N::GET>(Server);
    std::puts("slept");  // the reader's byte may come now
    std::fflush(stdout);
  }
};

// The threads of the process other than the caller are all asleep (state S in /proc).
bool Others_Asleep() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  const long self = static_cast<long>(::gettid());
  bool asleep = true;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(text, ')');
    if (n == 0 || close == nullptr || close[1] != ' ' || close[2] != 'S') asleep = false;
  }
  ::closedir(dir);
  return asleep;
}

// The watcher of the "off" setting: no task, so not counted; ends the process once every task
// waits for ever and every thread sleeps (a report, had there been one, is written before its
// writer sleeps).
void Watch_For_All_Waiting() {
  namespace census = rendezvous::Task_Census;
  while (census::Awake_Of(census::Word()) != 0 || !Others_Asleep()) sched_yield();
  std::fputs("all tasks wait, nothing was reported\n", stderr);
  std::fflush(stderr);
  ::_exit(3);
}

void MAIN() {
  const char* setting = std::getenv("RENDEZVOUS_DEADLOCK");
  if (setting != nullptr && std::strcmp(setting, "off") == 0) {
    std::thread(&Watch_For_All_Waiting).detach();
  }
  Master_Scope master;
  if (std::strcmp(g_case, "mutual") == 0) {
    Task<PEER> a(master, "DL.A");
    Task<PEER> b(master, "DL.B");
    Peer_Params to_a{b};
    Peer_Params to_b{a};
    Call<PEER::START>(a, to_a);
    Call<PEER::START>(b, to_b);
  } else if (std::strcmp(g_case, "master") == 0) {
    Task<OUTER> outer(master, "DL.OUTER");
    Outer_Params self{outer};
    Call<OUTER::START>(outer, self);
    // the master's end waits for OUTER
  } else if (std::strcmp(g_case, "server") == 0) {
    Task<SERVER> server(master, "DL.SERVER");
  } else if (std::strcmp(g_case, "select") == 0) {
    Task<GUARDED> guarded(master, "DL.GUARDED");
  } else if (std::strcmp(g_case, "timed") == 0) {
    Task<GUARDED> guarded(master, "DL.GUARDED");
    // Entry 1 is closed: the call runs out; meanwhile GUARDED waits and the main task does not.
    if (rendezvous::Tasking::Call_For<GUARDED::E1>(guarded, std::chrono::milliseconds(100))) {
      std::puts("the timed call was accepted");
    }
  } else if (std::strcmp(g_case, "reads") == 0) {
    Task<SERVE_N> server(master, "DL.SERVER", 2);
    Task<READER> reader(master, "DL.READER", Task_Ref<SERVE_N>(server));
    Task<SLEEPER> sleeper(master, "DL.SLEEPER", Task_Ref<SERVE_N>(server));
  } else {
    std::fprintf(stderr, "unknown case %s\n", g_case);
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_case = argv[1];
#if defined(DEADLOCK_PROBE_PROGRAM)
  rendezvous::program::Run_Main_Procedure(&MAIN);
#else
  {
    rendezvous::Tasking::Environment_Task environment;
    MAIN();
  }
  return 0;
#endif
}
