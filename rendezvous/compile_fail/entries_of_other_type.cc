// Must not compile: the Entries list of a task type names an entry of another task type.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT, OTHER::TAKE>;
  void Body() {}
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
