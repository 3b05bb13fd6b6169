// Must not compile: a task type with an Entries list opens an entry that the list leaves out.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = Tasking::Entry<1, Small_Params, SERVER>;
  using GET = Tasking::Entry<2, Small_Params, SERVER>;
  using Entries = Tasking::Entries<PUT>;
  void Body() {
    Tasking::Selective_Accept select(1);
    select.Open<GET>(0);
  }
};

void Declare(Tasking::Master_Scope& master) {
  Tasking::Task<SERVER> server(master, "SERVER");
}
