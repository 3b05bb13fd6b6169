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
//   List_Hub          the same senders and receiver over one lock-free list instead of slots:
//                     Send_List(hub, i, n) pushes sender i's request record onto the list and
//                     spins on the record's own word until it has been served; Receive_List(hub,
//                     total) spins on the list head, takes the whole list in one exchange and
//                     serves it oldest first. Each side waits on a word of its own, so a hand-off
//                     costs the push, the exchange and one store per request: the pure spin floor
//                     of many callers on one acceptor.
//
// Round_Trip, Receive_All and Receive_List run on the creating thread; Send_All and Send_List on
// one thread per sender.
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

// One request record per sender, pushed onto `head` for each request. The receiver owns `head`
// (it alone empties it); a sender owns its record again once its `served` word is set.
struct List_Hub {
  struct alignas(64) Request {
    Request* next = nullptr;          // the request pushed before this one; set before the push
    uint32_t value = 0;               // the value handed over, written before the push
    std::atomic<uint32_t> served{0};  // set by the receiver when it has taken the request
  };
  alignas(64) std::atomic<Request*> head{nullptr};
  Request senders[kSenders];
};

// Pushes a filled record onto the list (a CAS on the head).
inline void Push_Request(List_Hub& hub, List_Hub::Request& request) {
  List_Hub::Request* top = hub.head.load(std::memory_order_relaxed);
  do {
    request.next = top;
    // release: publishes the record's value and next to the receiver's acquire exchange.
  } while (!hub.head.compare_exchange_weak(top, &request, std::memory_order_release,
                                           std::memory_order_relaxed));
}

// Takes the whole list in one exchange and returns it oldest first (pushes come out newest
// first, so it is reversed); nullptr when it is empty. Receiver only.
inline List_Hub::Request* Take_Oldest_First(List_Hub& hub) {
  if (hub.head.load(std::memory_order_relaxed) == nullptr) return nullptr;
  // acquire: pairs with the senders' release CAS, so every record's value and next are visible.
  List_Hub::Request* taken = hub.head.exchange(nullptr, std::memory_order_acquire);
  List_Hub::Request* oldest = nullptr;
  while (taken != nullptr) {
    List_Hub::Request* next = taken->next;
    taken->next = oldest;
    oldest = taken;
    taken = next;
  }
  return oldest;
}

// A sender: fill the record, push it, spin on the record's own word until it is served.
inline void Send_List(List_Hub& hub, int index, int count) {
  auto& self = hub.senders[index];
  for (int i = 1; i <= count; ++i) {
    self.value = static_cast<uint32_t>(i);
    // relaxed: the push releases it; the receiver sets 1 only after acquiring the push.
    self.served.store(0, std::memory_order_relaxed);
    Push_Request(hub, self);
    while (self.served.load(std::memory_order_acquire) == 0) Relax();
  }
}

// The receiver: spin until the list is not empty, take all of it and serve it oldest first.
// Returns the requests seen out of order (0 when none was lost or seen twice).
inline int Receive_List(List_Hub& hub, int total) {
  uint32_t last[kSenders] = {};
  int out_of_order = 0;
  while (total > 0) {
    List_Hub::Request* oldest;
    while ((oldest = Take_Oldest_First(hub)) == nullptr) Relax();
    while (oldest != nullptr) {
      // Read everything from the record before serving it: the sender reuses it at once.
      List_Hub::Request* next = oldest->next;
      const auto s = static_cast<int>(oldest - hub.senders);
      out_of_order += oldest->value != last[s] + 1;
      last[s] = oldest->value;
      // release: the sender's next write to its record comes after this read of it.
      oldest->served.store(1, std::memory_order_release);
      --total;
      oldest = next;
    }
  }
  return out_of_order;
}

}  // namespace baselines
