// The everyday API of the thin layer: array elements made by a factory from their index, a call
// with a temporary parameter block that returns it, the queries, the Entries list, and task
// types declared as local classes.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Array;
using rendezvous::tasking_testing::Await_Queued;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::Fn_Task;

struct Index_Params {
  int Index;
  int Scaled;
};

// A worker that learns its index from its construction, not from an entry. It holds a mutex, so
// it can be neither copied nor moved: the factory's result is made in the element's place.
struct Numbered_Worker {
  using REPORT = Entry<1, Index_Params, Numbered_Worker>;
  using Entries = rendezvous::Tasking::Entries<REPORT>;
  int Index;
  int Scale;
  std::mutex Unmovable;
  Numbered_Worker(int index, int scale) : Index(index), Scale(scale) {}
  void Body() {
    Accept<REPORT>(*this, [this](Index_Params& p) {
      p.Index = Index;
      p.Scaled = Index * Scale;
    });
  }
};
static_assert(rendezvous::Tasking::internal::Num_Entries_Of<Numbered_Worker>() == 1);

TEST(TaskArrayFactory, EachElementIsMadeFromItsIndex) {
  int scale = 10;  // not a constant: the factory must capture it
  Master_Scope master;
  Task_Array<Numbered_Worker> workers(
      master, 5, "WORKER",
      rendezvous::Tasking::Made_By([scale](int i) { return Numbered_Worker(i, scale); }));
  ASSERT_EQ(workers.size(), 5);
  for (int i = 0; i < workers.size(); ++i) {
    const Index_Params p = Call<Numbered_Worker::REPORT>(workers[i], Index_Params{-1, -1});
    EXPECT_EQ(p.Index, i);
    EXPECT_EQ(p.Scaled, i * scale);
  }
}

TEST(TaskArrayFactory, NoElementsNoCalls) {
  int made = 0;
  Master_Scope master;
  Task_Array<Numbered_Worker> none(master, 0, "WORKER",
                                   rendezvous::Tasking::Made_By([&made](int i) {
                                     ++made;
                                     return Numbered_Worker(i, 1);
                                   }));
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(made, 0);
}

// ---- Calls with a temporary block ----

TEST(TemporaryBlock, TheBlockComesBackAsTheBodyLeftIt) {
  Master_Scope master;
  Task<Fn_Task> doubler(master, "DOUBLER", [] {
    for (int i = 0; i < 2; ++i) Accept<E1>([](int& v) { v *= 2; });
  });
  EXPECT_EQ(Call<E1>(doubler, 21), 42);
  Call<E1>(doubler, 5);  // the result may be dropped
}

// ---- The queries ----

TEST(Queries, CallableTerminatedAndEntryCountThroughTheTypedReferences) {
  Master_Scope master;
  Task<Fn_Task> server(master, "SERVER", [] {
    Accept<E1>([](int&) {});  // held until the main task has looked at the queue of E2
    Accept<E2>([](int&) {});
  });
  Task<Fn_Task> caller(master, "CALLER", [&server] {
    int v = 0;
    Call<E2>(server, v);
  });
  Await_Queued(server, 2, 1);
  EXPECT_EQ(rendezvous::Tasking::Entry_Count<E2>(server), 1);
  EXPECT_EQ(rendezvous::Tasking::Entry_Count<E1>(server), 0);
  EXPECT_TRUE(rendezvous::Tasking::Is_Callable(server));
  EXPECT_FALSE(rendezvous::Tasking::Is_Terminated(server));
  int v = 0;
  Call<E1>(server, v);  // lets the server take the call of E2 and end
  while (!rendezvous::Tasking::Is_Terminated(server)) std::this_thread::yield();
  EXPECT_FALSE(rendezvous::Tasking::Is_Callable(server));
  const rendezvous::Tasking::Task_Ref<Fn_Task> ref = server;
  EXPECT_TRUE(rendezvous::Tasking::Is_Terminated(ref));
  EXPECT_EQ(rendezvous::Tasking::Entry_Count<E1>(ref), 0);
}

// ---- Task types declared as local classes ----

TEST(LocalClass, ATaskTypeInAFunctionWithAnEntriesList) {
  // A local class cannot have static data members (no Num_Entries): its Entries list gives the
  // count. g++ takes a local class's alias read only by a template for unused: [[maybe_unused]].
  struct Adder {
    using ADD = Entry<1, Index_Params, Adder>;
    using TOTAL = Entry<2, Index_Params, Adder>;
    using Entries [[maybe_unused]] = rendezvous::Tasking::Entries<ADD, TOTAL>;
    int Sum = 0;
    void Body() {
      for (int i = 0; i < 3; ++i) Accept<ADD>(*this, [this](Index_Params& p) { Sum += p.Index; });
      Accept<TOTAL>(*this, [this](Index_Params& p) { p.Scaled = Sum; });
    }
  };
  Master_Scope master;
  Task<Adder> adder(master, "ADDER");
  for (int i = 1; i <= 3; ++i) Call<Adder::ADD>(adder, Index_Params{i, 0});
  EXPECT_EQ(Call<Adder::TOTAL>(adder, Index_Params{}).Scaled, 6);
}

}  // namespace
