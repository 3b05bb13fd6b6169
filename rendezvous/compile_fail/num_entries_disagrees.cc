// Must not compile: Num_Entries says 3 where the Entries list declares 2.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  static constexpr int Num_Entries = 3;
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<2, Small_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT, GET>;
  void Body() {}
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
