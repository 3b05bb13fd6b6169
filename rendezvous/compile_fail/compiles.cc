// Must compile: the checks' task types put right, so that a failing check fails for its fault
// alone.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  using PUT = Tasking::Entry<1, Small_Params, SERVER>;
  using GET = Tasking::Entry<2, Large_Params, SERVER>;
  using Entries = Tasking::Entries<PUT, GET>;
  void Body() {
    Tasking::Accept<PUT>(*this, [](Small_Params&) {});
    Tasking::Selective_Accept select(1);
    select.Open<GET>(0);
    select.Wait();
    select.Body<GET>([](Large_Params&) {});
  }
};

void Declare(Tasking::Master_Scope& master) {
  Tasking::Task<SERVER> server(master, "SERVER");
  Tasking::Task<OTHER> other(master, "OTHER");
}
