// Timing quality of the waits with a time limit, and the cost of the waits that do not wait.
//
// BM_Delay_Lateness       a Delay_Until(now + period): how late after its deadline it returns
//                         (counters: late_us_mean, late_us_max; early, the returns before the
//                         deadline, must be 0).
// BM_Timed_Call_Lateness  a timed call nobody accepts: how late after its deadline it returns.
// BM_Conditional_Call_Not_Waiting
//                         a conditional call on a server that waits elsewhere: returns false.
// BM_Conditional_Call_Waiting
//                         a conditional call on a server that waits for it: a whole rendezvous,
//                         beside BM_Entry_Call_Simple_Accept of rendezvous_bench.
// BM_Select_Else_Nothing_Queued
//                         a selective accept whose else part is taken (no caller).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace {

using Clock = std::chrono::steady_clock;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::No_Params;

struct Lateness {
  double sum_us = 0;
  double max_us = 0;
  long early = 0;
  long n = 0;
  void Add(Clock::time_point deadline, Clock::time_point back) {
    if (back < deadline) ++early;
    const double us = std::chrono::duration<double, std::micro>(back - deadline).count();
    sum_us += us;
    max_us = std::max(max_us, us);
    ++n;
  }
  void Report(benchmark::State& state) const {
    state.counters["late_us_mean"] = n > 0 ? sum_us / static_cast<double>(n) : 0;
    state.counters["late_us_max"] = max_us;
    state.counters["early"] = static_cast<double>(early);
  }
};

void BM_Delay_Lateness(benchmark::State& state) {
  const auto period = std::chrono::microseconds(state.range(0));
  Lateness late;
  for (auto _ : state) {
    const Clock::time_point deadline = Clock::now() + period;
    rendezvous::Tasking::Delay_Until(deadline);
    late.Add(deadline, Clock::now());
  }
  late.Report(state);
}
BENCHMARK(BM_Delay_Lateness)->ArgName("period_us")->Arg(100)->Arg(1000)->UseRealTime();

// A server that waits at an accept of GO only (its other entry is never open).
struct Busy_Server {
  static constexpr int Num_Entries = 2;
  using GO = Entry<1, No_Params, Busy_Server>;
  using ASK = Entry<2, No_Params, Busy_Server>;
  void Body() {
    for (;;) rendezvous::Tasking::Accept<GO>([](No_Params&) {});
  }
};

void BM_Timed_Call_Lateness(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Busy_Server> server(master, "SERVER");
  const auto period = std::chrono::microseconds(state.range(0));
  Lateness late;
  for (auto _ : state) {
    const Clock::time_point deadline = Clock::now() + period;
    if (rendezvous::Tasking::Call_Until<Busy_Server::ASK>(server, deadline)) {
      state.SkipWithError("a call on a closed entry was accepted");
      break;
    }
    late.Add(deadline, Clock::now());
  }
  late.Report(state);
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Timed_Call_Lateness)->ArgName("period_us")->Arg(100)->Arg(1000)->UseRealTime();

void BM_Conditional_Call_Not_Waiting(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Busy_Server> server(master, "SERVER");
  for (auto _ : state) {
    benchmark::DoNotOptimize(rendezvous::Tasking::Call_If_Waiting<Busy_Server::ASK>(server));
  }
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Conditional_Call_Not_Waiting)->UseRealTime();

void BM_Conditional_Call_Waiting(benchmark::State& state) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Busy_Server> server(master, "SERVER");
  long refused = 0;
  for (auto _ : state) {
    // The server is back at its accept soon after each rendezvous; a try that finds it on its
    // way is counted and tried again.
    while (!rendezvous::Tasking::Call_If_Waiting<Busy_Server::GO>(server)) ++refused;
  }
  state.counters["not_waiting_per_call"] =
      static_cast<double>(refused) / static_cast<double>(std::max<long>(1, state.iterations()));
  master.Stop_Waiting_Dependents();
}
BENCHMARK(BM_Conditional_Call_Waiting)->UseRealTime();

void BM_Select_Else_Nothing_Queued(benchmark::State& state) {
  for (auto _ : state) {
    rendezvous::Tasking::Selective_Accept select(1);
    select.Or_Else(0);
    benchmark::DoNotOptimize(select.Wait());
  }
}
BENCHMARK(BM_Select_Else_Nothing_Queued)->UseRealTime();

}  // namespace
