// Must not compile: Num_Entries says 3 where the Entries list declares 2.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  static constexpr int Num_Entries = 3;
  using PUT = Tasking::Entry<1, Small_Params, SERVER>;
  using GET = Tasking::Entry<2, Small_Params, SERVER>;
  using Entries = Tasking::Entries<PUT, GET>;
  void Body() {}
};

void Declare(Tasking::Master_Scope& master) {
  Tasking::Task<SERVER> server(master, "SERVER");
}
