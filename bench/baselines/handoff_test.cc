// The baselines' waiters carry every hand-off: no wake-up lost, none doubled, values published,
// with each mechanism. A lost wake-up shows as a hang (the test's time limit), a doubled or lost
// request as a value out of order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bench/baselines/handoff_scenarios.h"
#include "bench/baselines/waiters.h"

namespace baselines {
namespace {

template <class Waiter>
class Waiter_Test : public ::testing::Test {
 protected:
  // The pure spin makes progress only with a CPU per spinning thread.
  void Skip_Unless_Cpus(int threads) {
    if (UsableCpus() < MinCpus<Waiter>(threads)) {
      GTEST_SKIP() << "needs " << MinCpus<Waiter>(threads) << " CPUs";
    }
  }
};

using Waiters = ::testing::Types<FutexWaiter, SpinFutexWaiter, SpinWaiter, CondvarWaiter>;
TYPED_TEST_SUITE(Waiter_Test, Waiters);

TYPED_TEST(Waiter_Test, APostBeforeTheWaitIsKept) {
  TypeParam waiter;
  waiter.Post();
  waiter.Post();  // does not accumulate, but must not break the token either
  waiter.Wait();  // returns at once: the token was there
  waiter.Post();
  waiter.Wait();
}

TYPED_TEST(Waiter_Test, RoundTripsCarryTheirValues) {
  this->Skip_Unless_Cpus(2);
  Echo_Partner<TypeParam> partner;
  int v = 0;
  for (int i = 0; i < 20000; ++i) {
    const int answer = partner.Round_Trip(v);
    ASSERT_EQ(answer, v + 1) << "round trip " << i;
    v = answer;
  }
}

TYPED_TEST(Waiter_Test, EightSendersOneReceiverServeEveryRequestInOrder) {
  this->Skip_Unless_Cpus(kSenders + 1);
  constexpr int kPerSender = 5000;
  Hub<TypeParam> hub;
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) senders.emplace_back([&, i] { Send_All(hub, i, kPerSender); });
  EXPECT_EQ(Receive_All(hub, kSenders * kPerSender), 0) << "requests out of order";
  for (auto& t : senders) t.join();
  for (const auto& sender : hub.senders) EXPECT_EQ(sender.pending.load(), 0u);
}

// One exchange takes every record pushed so far, oldest first, and leaves the list empty; records
// pushed after it come with the next take.
TEST(List_Hub_Test, TakeReturnsEveryPushOldestFirst) {
  List_Hub hub;
  EXPECT_EQ(Take_Oldest_First(hub), nullptr);
  for (const int s : {2, 0, 5}) Push_Request(hub, hub.senders[s]);
  List_Hub::Request* taken = Take_Oldest_First(hub);
  for (const int want : {2, 0, 5}) {
    ASSERT_NE(taken, nullptr) << "record " << want << " missing";
    EXPECT_EQ(taken, &hub.senders[want]);
    taken = taken->next;
  }
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(hub.head.load(), nullptr);
  Push_Request(hub, hub.senders[7]);
  taken = Take_Oldest_First(hub);
  ASSERT_EQ(taken, &hub.senders[7]);
  EXPECT_EQ(taken->next, nullptr);
}

// The list hand-off: every request served once, in each sender's order, the list empty at the end.
// A request lost from the list hangs its sender (the time limit); one served twice or a record
// read after its sender reused it shows as a value out of order.
TEST(List_Hub_Test, EightSendersOneReceiverServeEveryRequestInOrder) {
  if (UsableCpus() < kSenders + 1) GTEST_SKIP() << "needs " << kSenders + 1 << " CPUs";
  constexpr int kPerSender = 20000;
  List_Hub hub;
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&, i] { Send_List(hub, i, kPerSender); });
  EXPECT_EQ(Receive_List(hub, kSenders * kPerSender), 0) << "requests out of order";
  for (auto& t : senders) t.join();
  EXPECT_EQ(hub.head.load(), nullptr);
  for (const auto& sender : hub.senders) EXPECT_EQ(sender.value, static_cast<uint32_t>(kPerSender));
}

}  // namespace
}  // namespace baselines
