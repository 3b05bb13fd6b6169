// The time from the last task's step before its wait to the report that every task waits, and
// to the end of the program.
//
// Each iteration starts this program again as a child ("--child"): a program of the programs'
// kind (program start-up) whose main task makes two tasks that call each other's entry and then
// leaves its scope, so that all three wait for ever. Each of the three writes the time of its last
// step before that wait (steady_clock, the clock is the machine's) into a page the parent shares
// with it (a memfd, descriptor 3). The parent reads the child's standard error until the line
// "every task is waiting:" has come and takes its time; then until the end of the child.
//
// BM_Deadlock_Found (manual time): from the latest of the three steps to the parent's read of
// the report's first line. Counter to_end_ms: from the same step to the child's end (its report
// of PROGRAM_ERROR written, the process ended), the mean of the iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "rendezvous/program/program.h"
#include "rendezvous/tasking.h"

namespace {

using Clock = std::chrono::steady_clock;
using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::No_Params;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Ref;

// The shared page: the last step of each of the three tasks, in steady_clock nanoseconds.
struct Stamps {
  std::atomic<std::int64_t> Last[3];
};
Stamps* g_stamps = nullptr;

std::int64_t Now_Ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct PEER;
struct Peer_Params {
  Task_Ref<PEER> Other;
  int Slot;
};
struct PEER {
  using START = Entry<1, Peer_Params, PEER>;
  using PING = Entry<2, No_Params, PEER>;
  using Entries = rendezvous::Tasking::Entries<START, PING>;
  static constexpr int Num_Entries = 2;
  std::optional<Task_Ref<PEER>> Other;
  int Slot = 0;
  void Body() {
    Accept<START>([this](Peer_Params& p) {
      Other = p.Other;
      Slot = p.Slot;
    });
    g_stamps->Last[Slot].store(Now_Ns(), std::memory_order_relaxed);
    Call<PING>(*Other);
  }
};

void Child_Main() {
  Master_Scope master;
  Task<PEER> a(master, "LATENCY.A");
  Task<PEER> b(master, "LATENCY.B");
  Peer_Params to_a{b, 1};
  Peer_Params to_b{a, 2};
  Call<PEER::START>(a, to_a);
  Call<PEER::START>(b, to_b);
  g_stamps->Last[0].store(Now_Ns(), std::memory_order_relaxed);
}  // the master's end waits for A and B

const char* g_self = nullptr;

void BM_Deadlock_Found(benchmark::State& state) {
  const int page = ::memfd_create("stamps", 0);
  if (page < 0 || ::ftruncate(page, sizeof(Stamps)) != 0) {
    state.SkipWithError("no memfd");
    return;
  }
  auto* stamps = static_cast<Stamps*>(
      ::mmap(nullptr, sizeof(Stamps), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0));
  double to_end_ms = 0;
  for (auto _ : state) {
    for (auto& s : stamps->Last) s.store(0, std::memory_order_relaxed);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, page, 3);
    char* argv[] = {const_cast<char*>(g_self), const_cast<char*>("--child"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, g_self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (spawned != 0) {
      ::close(err[0]);
      state.SkipWithError("cannot start the child");
      break;
    }
    std::string text;
    std::int64_t line_ns = 0;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (line_ns == 0 && text.find("every task is waiting:\n") != std::string::npos) {
        line_ns = Now_Ns();
      }
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::int64_t end_ns = Now_Ns();
    std::int64_t last = 0;
    for (auto& s : stamps->Last) last = std::max(last, s.load(std::memory_order_relaxed));
    if (line_ns == 0 || last == 0 || !WIFEXITED(status) ||
        text.find("Exception message : every task is waiting") == std::string::npos) {
      state.SkipWithError("the child did not report the deadlock");
      break;
    }
    state.SetIterationTime(static_cast<double>(line_ns - last) * 1e-9);
    to_end_ms += static_cast<double>(end_ns - last) * 1e-6;
  }
  state.counters["to_end_ms"] = benchmark::Counter(to_end_ms, benchmark::Counter::kAvgIterations);
  ::munmap(stamps, sizeof(Stamps));
  ::close(page);
}
BENCHMARK(BM_Deadlock_Found)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    g_stamps = static_cast<Stamps*>(
        ::mmap(nullptr, sizeof(Stamps), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0));
    if (g_stamps == MAP_FAILED) return 2;
    rendezvous::program::Run_Main_Procedure(&Child_Main);
  }
  g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
