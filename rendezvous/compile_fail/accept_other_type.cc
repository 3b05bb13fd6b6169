// Must not compile: a task accepts an entry of another task type through its own object.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT>;
  void Body() {
    rendezvous::Tasking::Accept<OTHER::TAKE>(*this, [](Large_Params& p) { p.Bytes[255] = 0; });
  }
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
