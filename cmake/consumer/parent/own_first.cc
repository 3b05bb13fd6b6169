// The parent's header first, then the tasking layer's.
#include "errors/errors.h"

#include <rendezvous/tasking.h>

namespace {

struct Twice_Params {
  int X;
};

struct DOUBLER {
  static constexpr int Num_Entries = 1;
  using TWICE = rendezvous::Tasking::Entry<1, Twice_Params, DOUBLER>;
  // The body ends after one accept, so a task serves a single call.
  void Body() {
    rendezvous::Tasking::Accept<TWICE>([](Twice_Params& p) { p.X *= 2; });
  }
};

}  // namespace

int Twice_By_Task(int x) {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<DOUBLER> doubler(master, "MAIN.DOUBLER");
  Twice_Params p{x};
  rendezvous::Tasking::Call<DOUBLER::TWICE>(doubler, p);
  // The accept body has doubled p.X by now and Describe adds one: x = 21 gives 42, then 43.
  return errors::Describe(errors::Error{p.X});
}
