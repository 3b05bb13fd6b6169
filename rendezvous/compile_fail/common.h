// What the compile-fail checks share: two task types with an entry each.
#ifndef RENDEZVOUS_COMPILE_FAIL_COMMON_H_
#define RENDEZVOUS_COMPILE_FAIL_COMMON_H_

#include "rendezvous/tasking.h"

struct Small_Params {
  int V;
};
struct Large_Params {
  char Bytes[256];
};

struct OTHER {
  using TAKE = rendezvous::Tasking::Entry<1, Large_Params, OTHER>;
  using Entries = rendezvous::Tasking::Entries<TAKE>;
  void Body() {}
};

#endif  // RENDEZVOUS_COMPILE_FAIL_COMMON_H_
