// Must not compile: an Entries list whose numbers are not 1, 2, ... in its order (a number used
// twice, or one left out).
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<3, Small_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT, GET>;
  void Body() {}
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
