// Compiles the public headers of the layer, and only those, as a program does (built with
// -Wall -Wextra -Werror by the tests). The usage of tasking.h as its header shows it is
// compiled (not run) so that the templates are checked with every build; the checks below fail
// the build when a public header pulls in the layer's internals.
#include "rendezvous/task_report.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/tasking_types_pkg.h"

#include <vector>

#if defined(RENDEZVOUS_INTERNAL_TASKING_TYPES_PKG_H_) ||                                           \
    defined(RENDEZVOUS_INTERNAL_TASK_WAITER_H_) || defined(RENDEZVOUS_INTERNAL_MONITOR_LOCK_H_) || \
    defined(RENDEZVOUS_INTERNAL_SPIN_POLICY_H_) || defined(RENDEZVOUS_INTERNAL_FUTEX_H_) ||        \
    defined(RENDEZVOUS_INTERNAL_MASTER_PKG_H_) || defined(RENDEZVOUS_INTERNAL_TASK_STACKS_H_)
#error "a public header of the tasking layer includes an internal one"
#endif

namespace {

struct Sum_Params {
  const float* A;
  const float* B;
  int N;
};
struct Result_Params {
  float P;
};
struct WORKER {
  static constexpr int Num_Entries = 2;
  using RESULT = rendezvous::Tasking::Entry<1, Result_Params, WORKER>;
  using START = rendezvous::Tasking::Entry<2, Sum_Params, WORKER>;
  std::vector<float> a, b;
  void Body() {
    rendezvous::Tasking::Accept<START>([&](Sum_Params& p) {
      a.assign(p.A, p.A + p.N);
      b.assign(p.B, p.B + p.N);
    });
    float s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    rendezvous::Tasking::Accept<RESULT>([&](Result_Params& p) { p.P = s; });
  }
};

struct Item {
  int X;
};
struct SERVER {
  static constexpr int Num_Entries = 2;
  using PUSH = rendezvous::Tasking::Entry<1, Item, SERVER>;
  using POP = rendezvous::Tasking::Entry<2, Item, SERVER>;
  int S[4] = {};
  int SP = 0;
  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      if (SP < 3) select.Open<PUSH>(0);
      if (SP > 0) select.Open<POP>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUSH>([&](Item& p) { S[++SP] = p.X; });
          break;
        case 1:
          select.Body<POP>([&](Item& p) { p.X = S[SP--]; });
          break;
      }
    }
  }
};

[[maybe_unused]] void Usage(const float* row, const float* vec, int n, bool bad_input) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<WORKER> workers(master, n, "KVOREN.PARCIALNI_SOUCIN");
  rendezvous::Tasking::Task<SERVER> server(master, "MAIN.STACKI.ZASOBNIK");
  Sum_Params s{row, vec, n};
  rendezvous::Tasking::Call<WORKER::START>(workers[0], s);
  Result_Params r;
  rendezvous::Tasking::Call<WORKER::RESULT>(workers[0], r);
  Item item{22};
  rendezvous::Tasking::Call<SERVER::PUSH>(server, item);
  if (bad_input) master.Stop_Waiting_Dependents();
}

}  // namespace
