// Must not compile: two entries of one task type with the same number (GET read as PUT's block).
#include "rendezvous/compile_fail/common.h"

struct SERVER {
  static constexpr int Num_Entries = 2;
  using PUT = Tasking::Entry<1, Small_Params, SERVER>;
  using GET = Tasking::Entry<1, Large_Params, SERVER>;
  void Body() {
    Tasking::Accept<PUT>([](Small_Params&) {});
    Tasking::Accept<GET>([](Large_Params&) {});
  }
};

void Declare(Tasking::Master_Scope& master) {
  Tasking::Task<SERVER> server(master, "SERVER");
}
