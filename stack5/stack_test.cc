// The bounded stack server: order of items, guards holding calls back, the end of the server.
//
// Ordering between tasks is forced by rendezvous only: a client task reports through an entry
// of its own that the test thread calls, so every assertion holds whatever the interleaving.
#include "stack5/stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"  // Is_Callable

namespace stack5 {
namespace {

// A client task that makes `count` pushes of 1, 2, ... on a stack, then reports how many it made
// through its entry DONE (so the test knows every push has completed).
template <class Stack>
struct Pusher {
  static constexpr int Num_Entries = 1;
  struct Done_Params {
    int Pushed;
  };
  using DONE = rendezvous::Tasking::Entry<1, Done_Params, Pusher>;
  Stack* Target;
  int Count;
  void Body() {
    for (int i = 1; i <= Count; ++i) Target->VLOZ(i);
    rendezvous::Tasking::Accept<DONE>([this](Done_Params& p) { p.Pushed = Count; });
  }
};

// A client task that pops once and hands the item over through its entry RESULT.
template <class Stack>
struct Popper {
  static constexpr int Num_Entries = 1;
  struct Result_Params {
    std::int32_t X;
  };
  using RESULT = rendezvous::Tasking::Entry<1, Result_Params, Popper>;
  Stack* Target;
  std::int32_t Item = 0;
  void Body() {
    Target->UBER(Item);
    rendezvous::Tasking::Accept<RESULT>([this](Result_Params& p) { p.X = Item; });
  }
};

TEST(Stack, PopsInReverseOrderOfPushes) {
  rendezvous::Tasking::Master_Scope master;
  STACK<char, 100> s(master, "TEST.STACKC");
  s.VLOZ('B');
  s.VLOZ('A');
  char c = 0, d = 0;
  s.UBER(c);
  s.UBER(d);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(d, 'B');
  EXPECT_STREQ(s.Image_Name(), "TEST.STACKC.ZASOBNIK");
}

TEST(Stack, PushedValueIsTheValueAtTheTimeOfTheCall) {
  rendezvous::Tasking::Master_Scope master;
  STACK<std::int32_t, 4> s(master, "TEST.STACKI");
  std::int32_t x = 22;
  s.VLOZ(x);
  x = 99;
  std::int32_t y = 0;
  s.UBER(y);
  EXPECT_EQ(y, 22);
}

// The pop is made by another task on an empty stack; only the test thread's push can satisfy it,
// so its result is that item whether the pop was queued before the push or not.
TEST(Stack, PopOnEmptyStackWaitsForAPushFromAnotherTask) {
  using S = STACK<std::int32_t, 3>;
  rendezvous::Tasking::Master_Scope master;
  S s(master, "TEST.STACKI");
  rendezvous::Tasking::Task<Popper<S>> popper(master, "TEST.POPPER", &s);
  s.VLOZ(41);
  Popper<S>::Result_Params r{0};
  rendezvous::Tasking::Call<Popper<S>::RESULT>(popper, r);
  EXPECT_EQ(r.X, 41);
}

// Capacity 1: a second push can be accepted only after a pop, so a producer's items arrive one by
// one in production order, and the stack never holds two.
TEST(Stack, CapacityOneAlternatesStrictly) {
  using S = STACK<std::int32_t, 1>;
  constexpr int kItems = 200;
  rendezvous::Tasking::Master_Scope master;
  S s(master, "TEST.STACK1");
  rendezvous::Tasking::Task<Pusher<S>> pusher(master, "TEST.PUSHER", &s, kItems);
  for (int i = 1; i <= kItems; ++i) {
    std::int32_t x = 0;
    s.UBER(x);
    ASSERT_EQ(x, i);
  }
  Pusher<S>::Done_Params done{0};
  rendezvous::Tasking::Call<Pusher<S>::DONE>(pusher, done);
  EXPECT_EQ(done.Pushed, kItems);
}

// A full stack holds a push back: with SIZE items stored, the next pop must return the item stored
// last by the test thread, never the pusher's item, which can only be accepted after that pop.
TEST(Stack, FullStackHoldsPushesBackUntilAPop) {
  using S = STACK<std::int32_t, 2>;
  rendezvous::Tasking::Master_Scope master;
  S s(master, "TEST.STACK2");
  s.VLOZ(100);
  s.VLOZ(200);                                                                // full
  rendezvous::Tasking::Task<Pusher<S>> pusher(master, "TEST.PUSHER", &s, 1);  // pushes 1
  std::int32_t x = 0;
  s.UBER(x);
  EXPECT_EQ(x, 200);
  // The pusher's report completes only once its push has been accepted.
  Pusher<S>::Done_Params done{0};
  rendezvous::Tasking::Call<Pusher<S>::DONE>(pusher, done);
  std::vector<std::int32_t> rest(2);
  s.UBER(rest[0]);
  s.UBER(rest[1]);
  EXPECT_EQ(rest, (std::vector<std::int32_t>{1, 100}));
}

// Leaving the master's scope stops servers that still hold items, and servers that were never
// called: the scope is left (the test would hang otherwise, and ctest's time limit fails it).
TEST(Stack, ServersEndWithItemsStillStoredWhenTheirMasterCompletes) {
  for (int run = 0; run < 50; ++run) {
    rendezvous::Tasking::Master_Scope master;
    STACK<std::int32_t, 20> full(master, "TEST.STACKI");
    STACK<char, 100> untouched(master, "TEST.STACKC");
    for (int i = 0; i < 20; ++i) full.VLOZ(i);
    ASSERT_TRUE(rendezvous::Tasking_Interface::Is_Callable(&full.Server()));
    master.Complete();  // both servers wait at their terminate alternatives
  }
}

TEST(Stack, ChecksOfTheServersStorage) {
  Constrained<0, 2> sp;
  EXPECT_EQ(sp, 0);
  sp = sp + 2;
  EXPECT_EQ(sp, 2);
  EXPECT_THROW(sp = sp + 1, rendezvous::errors::Constraint_Error);
  EXPECT_EQ(sp, 2);
  EXPECT_THROW(sp = -1, rendezvous::errors::Constraint_Error);
  Indexed<char, 1, 3> s;
  s(1) = 'x';
  s(3) = 'z';
  EXPECT_EQ(s(1), 'x');
  EXPECT_THROW(s(0), rendezvous::errors::Constraint_Error);
  EXPECT_THROW(s(4), rendezvous::errors::Constraint_Error);
}

}  // namespace
}  // namespace stack5
