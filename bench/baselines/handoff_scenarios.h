// The two hand-off scenarios of the baselines, written once over any waiter of waiters.h and used
// by the benchmarks and by their tests.
//
//   Echo_Partner<W>   a thread that answers every post: Round_Trip(v) hands v over and returns
//                     what the partner handed back (v + 1). The value travels in a plain int,
//                     published by Post and acquired by Wait, as a rendezvous's parameters do.
//   Hub<W>            kSenders request slots and a receiver: Send_All(hub, i, n) makes sender i
//                     hand over the values 1 .. n one at a time, each time waiting until the
//                     receiver has taken it; Receive_All(hub, total) takes `total` requests and
//                     counts those that arrived out of order (0 when no request was lost or seen
//                     twice).
//
// Round_Trip and Receive_All run on the creating thread; Send_All on one thread per sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "bench/baselines/waiters.h"

namespace baselines {

inline constexpr int kSenders = 8;

template <class Waiter>
class Echo_Partner {
 public:
  Echo_Partner()
      : partner_([this] {
          for (;;) {
            to_partner_.Wait();
            if (stop_) return;
            ++value_;
            to_main_.Post();
          }
        }) {}

  ~Echo_Partner() {
    stop_ = true;  // published to the partner by the Post below
    to_partner_.Post();
    partner_.join();
  }

  int Round_Trip(int v) {
    value_ = v;
    to_partner_.Post();
    to_main_.Wait();
    return value_;
  }

 private:
  Waiter to_partner_;
  Waiter to_main_;
  int value_ = 0;      // Written only by the side that is about to Post.
  bool stop_ = false;  // Written by the main thread before its last Post.
  std::thread partner_;
};

// One request slot per sender, each on its own cache line, and the receiver's wake-up object.
template <class Waiter>
struct Hub {
  struct alignas(64) Sender {
    std::atomic<uint32_t> pending{0};  // the value handed over; 0: none
    Waiter reply;
  };
  Waiter receiver;
  Sender senders[kSenders];
};

// A sender: publish the request, wake the receiver, wait until it has been taken.
template <class Waiter>
void Send_All(Hub<Waiter>& hub, int index, int count) {
  auto& self = hub.senders[index];
  for (int i = 1; i <= count; ++i) {
    // release: pairs with the receiver's acquire load of the slot.
    self.pending.store(static_cast<uint32_t>(i), std::memory_order_release);
    hub.receiver.Post();
    self.reply.Wait();
  }
}

// The receiver: take every pending request, answer it, sleep when none is left. A stale wake-up
// only costs one more scan, so the loop re-scans after every wait rather than trust the token.
template <class Waiter>
int Receive_All(Hub<Waiter>& hub, int total) {
  uint32_t last[kSenders] = {};
  int out_of_order = 0;
  while (total > 0) {
    bool took = false;
    for (int s = 0; s < kSenders; ++s) {
      auto& sender = hub.senders[s];
      const uint32_t value = sender.pending.load(std::memory_order_acquire);
      if (value == 0) continue;
      out_of_order += value != last[s] + 1;
      last[s] = value;
      // relaxed: the reply's Post below releases it to the sender before its next store.
      sender.pending.store(0, std::memory_order_relaxed);
      sender.reply.Post();
      --total;
      took = true;
    }
    if (!took) hub.receiver.Wait();
  }
  return out_of_order;
}

}  // namespace baselines
