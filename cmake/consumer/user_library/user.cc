// The user's shared library: one function that runs a task and meets it once.
#include <rendezvous/tasking.h>

namespace {

struct Twice_Params {
  int X;
};

struct DOUBLER {
  static constexpr int Num_Entries = 1;
  using TWICE = rendezvous::Tasking::Entry<1, Twice_Params, DOUBLER>;
  void Body() {
    rendezvous::Tasking::Accept<TWICE>([](Twice_Params& p) { p.X *= 2; });
  }
};

}  // namespace

int User_Twice(int x) {
  rendezvous::Tasking::Environment_Task environment;
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<DOUBLER> doubler(master, "USER.DOUBLER");
  Twice_Params p{x};
  rendezvous::Tasking::Call<DOUBLER::TWICE>(doubler, p);
  return p.X;
}
