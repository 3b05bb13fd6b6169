// Must compile: the checks' task types put right, so that a failing check fails for its fault
// alone.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<2, Large_Params, SERVER>;
  using Entries = rendezvous::Tasking::Entries<PUT, GET>;
  void Body() {
    rendezvous::Tasking::Accept<PUT>(*this, [](Small_Params&) {});
    rendezvous::Tasking::Selective_Accept select(1);
    select.Open<GET>(0);
    select.Wait();
    select.Body<GET>([](Large_Params&) {});
  }
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
  rendezvous::Tasking::Task<OTHER> other(master, "OTHER");
}
