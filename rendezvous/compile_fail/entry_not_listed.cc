// Must not compile: a task type with an Entries list opens an entry that the list leaves out.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<2, Small_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT>;
  void Body() {
    rendezvous::Tasking::Selective_Accept select(1);
    select.Open<GET>(0);
  }
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
