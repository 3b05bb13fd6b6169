// A pipeline of tasks: the main task feeds the numbers 1 .. kCount to SQUARE, which squares each
// and passes it on to SUM, which adds them up; the main task then asks SUM for the result.
//
// Each stage takes an item in a short rendezvous and passes it on after that rendezvous has
// ended, so the stages work at the same time. The last item carries Last = true; SUM opens its
// RESULT entry only once it has seen it (a guard), so the result cannot be asked for before
// every item has arrived, whatever the stages' speeds. Both stages end through their terminate
// alternatives when the main task leaves the scope.
//
// An error in a stage crosses back to its caller: SQUARE raises CONSTRAINT_ERROR in its accept
// body for a number whose square does not fit, so the feeding call gets it too (and SQUARE
// itself, which handles it and goes on). The main task feeds one such number and writes what its
// call raised.
#include <cstdint>
#include <cstdio>
#include <limits>

#include <rendezvous/errors/errors.h>
#include <rendezvous/tasking.h>

namespace {

constexpr int kCount = 100;

struct Number_Params {
  std::int64_t Value;
  bool Last;
};

struct Result_Params {
  std::int64_t Sum;
  int Items;
};

struct SUM {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Number_Params, SUM>;
  using RESULT = rendezvous::Tasking::Entry<2, Result_Params, SUM>;

  std::int64_t Sum_So_Far = 0;
  int Items = 0;
  bool Seen_Last = false;

  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      if (!Seen_Last) select.Open<PUT>(0);
      if (Seen_Last) select.Open<RESULT>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUT>([this](Number_Params& p) {
            Sum_So_Far += p.Value;
            ++Items;
            Seen_Last = p.Last;
          });
          break;
        case 1:
          select.Body<RESULT>([this](Result_Params& p) { p = {Sum_So_Far, Items}; });
          break;
      }
    }
  }
};

struct SQUARE {
  static constexpr int Num_Entries = 1;
  using PUT = rendezvous::Tasking::Entry<1, Number_Params, SQUARE>;

  rendezvous::Tasking::Task_Ref<SUM> Next;
  explicit SQUARE(rendezvous::Tasking::Task_Ref<SUM> next) : Next(next) {}

  void Body() {
    for (;;) {
      Number_Params item{};
      try {
        rendezvous::Tasking::Selective_Accept select(2);
        select.Open<PUT>(0);
        select.Or_Terminate();
        select.Wait();
        select.Body<PUT>([&](Number_Params& p) {
          if (p.Value > std::numeric_limits<std::int32_t>::max()) {
            throw rendezvous::errors::Constraint_Error("square too large");
          }
          item = {p.Value * p.Value, p.Last};
        });
      } catch (const rendezvous::errors::Constraint_Error&) {
        continue;  // the caller has it too; this item goes no further
      }
      rendezvous::Tasking::Call<SUM::PUT>(
          Next, item);  // after the rendezvous: the caller goes on meanwhile
    }
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<SUM> sum(master,
                                     "MAIN.SUM");  // declared before the stage that calls it
  rendezvous::Tasking::Task<SQUARE> square(master, "MAIN.SQUARE",
                                           rendezvous::Tasking::Task_Ref<SUM>(sum));

  for (int i = 1; i <= kCount; ++i) {
    if (i == kCount / 2) {
      Number_Params too_large{std::int64_t{1} << 40, false};
      try {
        rendezvous::Tasking::Call<SQUARE::PUT>(square, too_large);
      } catch (const rendezvous::errors::Error& e) {
        std::printf("feeding 2**40: %s\n", e.Full_Name());
      }
    }
    Number_Params p{i, i == kCount};
    rendezvous::Tasking::Call<SQUARE::PUT>(square, p);
  }
  Result_Params r{};
  rendezvous::Tasking::Call<SUM::RESULT>(sum, r);
  std::printf("sum of the squares of 1 .. %d: %lld (%d items)\n", kCount,
              static_cast<long long>(r.Sum), r.Items);
}

}  // namespace

int main() {
  {
    rendezvous::Tasking::Environment_Task
        environment;  // this thread is the environment task meanwhile
    MAIN();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
