// Must not compile: an Entries list whose numbers are not 1, 2, ... in its order (a number used
// twice, or one left out).
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = Tasking::Entry<1, Small_Params, SERVER>;
  using GET = Tasking::Entry<3, Small_Params, SERVER>;
  using Entries = Tasking::Entries<PUT, GET>;
  void Body() {}
};

void Declare(Tasking::Master_Scope& master) {
  Tasking::Task<SERVER> server(master, "SERVER");
}
