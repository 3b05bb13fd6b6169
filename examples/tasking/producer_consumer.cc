// Producers and consumers meeting through a bounded buffer server.
//
// kProducers PRODUCER tasks (a task array) each put kItems items, tagged with the producer's
// number and a sequence number, into a BUFFER of kCapacity items; kConsumers CONSUMER tasks take
// them out. Every consumer checks that the items of each producer reach it in the order they were
// put (a buffer keeps the order of its PUTs, and each producer puts its items one after another)
// and reports what it got through its entry REPORT. The main task gives each producer its number
// through the entry START (a task array's elements are built alike), waits for every producer's
// DONE, puts one end marker per consumer, collects the reports and writes the totals, which do
// not depend on how the items were shared out between the consumers.
#include <cstdio>
#include <optional>

#include <rendezvous/tasking.h>

namespace {

constexpr int kProducers = 3;
constexpr int kConsumers = 2;
constexpr int kItems = 40;  // per producer
constexpr int kCapacity = 4;

struct Item {
  int Producer = 0;  // 1 .. kProducers; 0 is the end marker
  int Sequence = 0;  // 1 .. kItems within a producer
};

struct Item_Params {
  Item X;
};

struct BUFFER {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Item_Params, BUFFER>;
  using GET = rendezvous::Tasking::Entry<2, Item_Params, BUFFER>;

  Item Ring[kCapacity];
  int Head = 0;
  int Count = 0;

  void Body() {
    for (;;) {
      rendezvous::Tasking::Selective_Accept select(3);
      if (Count < kCapacity) select.Open<PUT>(0);
      if (Count > 0) select.Open<GET>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUT>([this](Item_Params& p) {
            Ring[(Head + Count) % kCapacity] = p.X;
            ++Count;
          });
          break;
        case 1:
          select.Body<GET>([this](Item_Params& p) {
            p.X = Ring[Head];
            Head = (Head + 1) % kCapacity;
            --Count;
          });
          break;
      }
    }
  }
};

struct Start_Params {
  int Number;
  rendezvous::Tasking::Task_Ref<BUFFER> Buffer;
};

struct PRODUCER {
  static constexpr int Num_Entries = 2;
  using START = rendezvous::Tasking::Entry<1, Start_Params, PRODUCER>;
  using DONE = rendezvous::Tasking::Entry<2, rendezvous::Tasking::No_Params, PRODUCER>;

  void Body() {
    std::optional<Start_Params> start;
    rendezvous::Tasking::Accept<START>([&](Start_Params& p) { start = p; });
    for (int s = 1; s <= kItems; ++s) {
      Item_Params p{{start->Number, s}};
      rendezvous::Tasking::Call<BUFFER::PUT>(start->Buffer, p);
    }
    rendezvous::Tasking::Accept<DONE>([](rendezvous::Tasking::No_Params&) {});
  }
};

struct Report_Params {
  int Items;
  int Out_Of_Order;
  long Sum;  // the sum of Producer * 1000 + Sequence over the items taken
};

struct Buffer_Params {
  rendezvous::Tasking::Task_Ref<BUFFER> Buffer;
};

struct CONSUMER {
  static constexpr int Num_Entries = 2;
  using START = rendezvous::Tasking::Entry<1, Buffer_Params, CONSUMER>;
  using REPORT = rendezvous::Tasking::Entry<2, Report_Params, CONSUMER>;

  void Body() {
    std::optional<rendezvous::Tasking::Task_Ref<BUFFER>> buffer;
    rendezvous::Tasking::Accept<START>([&](Buffer_Params& p) { buffer = p.Buffer; });
    int last[kProducers + 1] = {};
    Report_Params report{0, 0, 0};
    for (;;) {
      Item_Params p{};
      rendezvous::Tasking::Call<BUFFER::GET>(*buffer, p);
      if (p.X.Producer == 0) break;  // the end marker: one per consumer
      if (p.X.Sequence <= last[p.X.Producer]) ++report.Out_Of_Order;
      last[p.X.Producer] = p.X.Sequence;
      ++report.Items;
      report.Sum += p.X.Producer * 1000L + p.X.Sequence;
    }
    rendezvous::Tasking::Accept<REPORT>([&](Report_Params& p) { p = report; });
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<BUFFER> buffer(master, "MAIN.BUFFER");
  rendezvous::Tasking::Task_Array<PRODUCER> producers(master, kProducers, "MAIN.PRODUCER");
  rendezvous::Tasking::Task_Array<CONSUMER> consumers(master, kConsumers, "MAIN.CONSUMER");

  for (int i = 0; i < kConsumers; ++i) {
    Buffer_Params p{buffer};
    rendezvous::Tasking::Call<CONSUMER::START>(consumers[i], p);
  }
  for (int i = 0; i < kProducers; ++i) {
    Start_Params p{i + 1, buffer};
    rendezvous::Tasking::Call<PRODUCER::START>(producers[i], p);
  }
  // A producer accepts DONE only after its last PUT has returned, that is once the buffer holds
  // its last item; the end markers, put after every DONE, therefore come after every item in the
  // buffer's order, and each consumer stops at the first marker it takes.
  for (int i = 0; i < kProducers; ++i) rendezvous::Tasking::Call<PRODUCER::DONE>(producers[i]);
  for (int i = 0; i < kConsumers; ++i) {
    Item_Params end{{0, 0}};
    rendezvous::Tasking::Call<BUFFER::PUT>(buffer, end);
  }
  Report_Params total{0, 0, 0};
  for (int i = 0; i < kConsumers; ++i) {
    Report_Params r{};
    rendezvous::Tasking::Call<CONSUMER::REPORT>(consumers[i], r);
    total.Items += r.Items;
    total.Out_Of_Order += r.Out_Of_Order;
    total.Sum += r.Sum;
  }
  std::printf("items: %d\nout of order: %d\nsum: %ld\n", total.Items, total.Out_Of_Order,
              total.Sum);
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
