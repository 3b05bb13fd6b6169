// Many tasks at once: every call served exactly once, each caller's calls in order, every run
// ending (no task left behind, no deadlock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Entry;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Selective_Accept;
using rendezvous::Tasking::Task;
using rendezvous::tasking_testing::Fn_Task;

struct Message {
  int caller;
  int seq;
  int reply;
};
using Serve = Entry<1, Message, Fn_Task>;

// `callers` tasks each make `calls` calls on one acceptor, which checks that each caller's
// sequence numbers arrive in order and counts every call.
void Many_Callers_One_Acceptor(int callers, int calls) {
  std::vector<int> next_seq(static_cast<std::size_t>(callers), 0);  // the acceptor's alone
  std::atomic<int> out_of_order{0}, bad_replies{0};
  int served = 0;
  {
    Master_Scope master;
    Task<Fn_Task> acceptor(master, "ACCEPTOR", [&] {
      for (int i = 0; i < callers * calls; ++i) {
        Accept<Serve>([&](Message& m) {
          int& expected = next_seq[static_cast<std::size_t>(m.caller)];
          if (m.seq != expected) out_of_order++;
          expected = m.seq + 1;
          m.reply = m.seq * 2 + 1;
          ++served;
        });
      }
    });
    std::vector<std::unique_ptr<Task<Fn_Task>>> clients;
    for (int c = 0; c < callers; ++c) {
      clients.push_back(std::make_unique<Task<Fn_Task>>(master, "CALLER", [&, c] {
        for (int s = 0; s < calls; ++s) {
          Message m{c, s, -1};
          Call<Serve>(acceptor, m);
          if (m.reply != s * 2 + 1) bad_replies++;
        }
      }));
    }
  }
  EXPECT_EQ(served, callers * calls);
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(bad_replies.load(), 0);
  for (int c = 0; c < callers; ++c) EXPECT_EQ(next_seq[static_cast<std::size_t>(c)], calls);
}

class Simple_Accept_Stress : public ::testing::TestWithParam<int> {};

TEST_P(Simple_Accept_Stress, EveryCallServedOnceInEachCallersOrder) {
  Many_Callers_One_Acceptor(GetParam(), 3000);
}

INSTANTIATE_TEST_SUITE_P(Callers, Simple_Accept_Stress, ::testing::Values(1, 4, 32));

// A bounded buffer server: PUT while not full, GET while not empty, terminate.
struct Buffer_Server {
  static constexpr int Num_Entries = 2;
  using PUT = Entry<1, int, Buffer_Server>;
  using GET = Entry<2, int, Buffer_Server>;
  static constexpr int kCapacity = 3;
  std::atomic<int>* served;
  explicit Buffer_Server(std::atomic<int>* s) : served(s) {}
  void Body() {
    int items[kCapacity];
    int count = 0;
    for (;;) {
      Selective_Accept select(3);
      if (count < kCapacity) select.Open<PUT>(0);
      if (count > 0) select.Open<GET>(1);
      select.Or_Terminate();
      switch (select.Wait()) {
        case 0:
          select.Body<PUT>([&](int& x) { items[count++] = x; });
          break;
        case 1:
          select.Body<GET>([&](int& x) { x = items[--count]; });
          break;
      }
      served->fetch_add(1, std::memory_order_relaxed);
    }
  }
};

// Several servers, producers and consumers per server; guards open and close as the buffers
// fill and empty. Every item put is got exactly once, and every run ends with the servers
// stopped at their terminate alternatives.
TEST(Selective_Accept_Stress, EveryItemPassesExactlyOnceAndEveryRunEnds) {
  constexpr int kServers = 4;
  constexpr int kPairs = 3;  // producers (and consumers) per server
  constexpr int kItems = 400;
  std::atomic<int> served{0};
  std::mutex got_lock;
  std::vector<int> got;
  {
    Master_Scope master;
    std::vector<std::unique_ptr<Task<Buffer_Server>>> servers;
    for (int s = 0; s < kServers; ++s) {
      servers.push_back(std::make_unique<Task<Buffer_Server>>(master, "BUFFER", &served));
    }
    Master_Scope clients_master;
    std::vector<std::unique_ptr<Task<Fn_Task>>> clients;
    for (int s = 0; s < kServers; ++s) {
      for (int p = 0; p < kPairs; ++p) {
        Task<Buffer_Server>& server = *servers[static_cast<std::size_t>(s)];
        clients.push_back(std::make_unique<Task<Fn_Task>>(clients_master, "PRODUCER", [&, s, p] {
          for (int i = 0; i < kItems; ++i) {
            int x = (s * kPairs + p) * kItems + i;
            Call<Buffer_Server::PUT>(server, x);
          }
        }));
        clients.push_back(std::make_unique<Task<Fn_Task>>(clients_master, "CONSUMER", [&] {
          std::vector<int> mine;
          for (int i = 0; i < kItems; ++i) {
            int x = -1;
            Call<Buffer_Server::GET>(server, x);
            mine.push_back(x);
          }
          std::lock_guard<std::mutex> lock(got_lock);
          got.insert(got.end(), mine.begin(), mine.end());
        }));
      }
    }
    clients_master.Complete();  // every client has finished; the servers wait, terminable
  }
  constexpr int kTotal = kServers * kPairs * kItems;
  EXPECT_EQ(served.load(), 2 * kTotal);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kTotal));
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kTotal; ++i) {
    ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "item lost or got twice";
  }
}

}  // namespace
