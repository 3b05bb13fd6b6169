// A server that does periodic work between calls.
//
// The server SAMPLER takes a sample every millisecond (its delay alternative) unless a call
// comes first: COUNT tells how many samples it has taken so far, STOP ends it. The main task asks
// until the server has worked three periods on its own, then stops it. How many calls that takes
// depends on the machine; what is printed does not.
#include <cstdio>

#include <rendezvous/tasking.h>
#include <chrono>

namespace {

struct Count_Params {
  int Samples;
};

struct SAMPLER {
  static constexpr int Num_Entries = 2;
  using COUNT = rendezvous::Tasking::Entry<1, Count_Params, SAMPLER>;
  using STOP = rendezvous::Tasking::Entry<2, rendezvous::Tasking::No_Params, SAMPLER>;

  int Samples = 0;

  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      select.Open<COUNT>(0);
      select.Open<STOP>(1);
      select.Or_Delay(2, std::chrono::milliseconds(1));
      switch (select.Wait()) {
        case 0:
          select.Body<COUNT>([this](Count_Params& p) { p.Samples = Samples; });
          break;
        case 1:
          select.Body<STOP>([](rendezvous::Tasking::No_Params&) {});
          return;
        case 2:
          ++Samples;  // the periodic work: no call came within the period
          break;
      }
    }
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<SAMPLER> sampler(master, "MAIN.SAMPLER");
  Count_Params p{0};
  while (p.Samples < 3) {
    rendezvous::Tasking::Call<SAMPLER::COUNT>(sampler, p);
    if (p.Samples < 3) rendezvous::Tasking::Delay(std::chrono::milliseconds(1));
  }
  std::printf("the sampler worked at least 3 periods between calls\n");
  rendezvous::Tasking::Call<SAMPLER::STOP>(sampler);
  std::printf("the sampler has stopped\n");
}

}  // namespace

int main() {
  {
    rendezvous::Tasking::Environment_Task environment;
    MAIN();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
