// Built with the flags of rendezvous-tasking.pc alone.
#include <rendezvous/tasking.h>

#include <cstdio>

namespace {

struct Twice_Params {
  int X;
};

struct DOUBLER {
  static constexpr int Num_Entries = 1;
  using TWICE = rendezvous::Tasking::Entry<1, Twice_Params, DOUBLER>;
  // One accept, then the body ends, matching the single call in main.
  void Body() {
    rendezvous::Tasking::Accept<TWICE>([](Twice_Params& p) { p.X *= 2; });
  }
};

}  // namespace

int main() {
  rendezvous::Tasking::Environment_Task environment;
  Twice_Params p{21};
  {
    // Leaving this block destroys doubler, then master, before the result is printed and while
    // environment still exists.
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<DOUBLER> doubler(master, "MAIN.DOUBLER");
    rendezvous::Tasking::Call<DOUBLER::TWICE>(doubler, p);
  }
  // Prints 42: the accept body doubled X.
  std::printf("%d\n", p.X);
  return 0;
}
