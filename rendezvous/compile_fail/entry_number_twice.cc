// Must not compile: two entries of one task type with the same number (GET read as PUT's block).
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Small_Params, SERVER>;
  using GET = rendezvous::Tasking::Entry<1, Large_Params, SERVER>;
  void Body() {
    rendezvous::Tasking::Accept<PUT>([](Small_Params&) {});
    rendezvous::Tasking::Accept<GET>([](Large_Params&) {});
  }
};

void Declare(rendezvous::Tasking::Master_Scope& master) {
  rendezvous::Tasking::Task<SERVER> server(master, "SERVER");
}
