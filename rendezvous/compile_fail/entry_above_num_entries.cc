// Must not compile: an entry numbered above the task type's Num_Entries.
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  static constexpr int Num_Entries = 1;
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<2, Small_Params, SERVER>;
  void Body() {
    rendezvous::Tasking::Accept<GET>([](Small_Params&) {});
  }
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
