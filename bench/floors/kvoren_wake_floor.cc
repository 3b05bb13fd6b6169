// The floor of the matrix program's CPU time: the threads peer's road (bench/threads_peer) with
// nothing but the wakes that two rendezvous per worker cannot avoid, and the same output bytes.
//
// What is unavoidable: every worker exists and waits before the matrix prompt, so it is asleep
// when its row arrives and must be woken once (one futex wake by the reader, one return from a
// futex wait by the worker). The second rendezvous, the result, needs a wake only when the reader
// gets to row i before worker i has its sum; a bounded spin first covers a worker about to finish.
// Everything else the threads peer and the product do is left out: no worker copies its row (it
// sums the matrix in place, which the reader no longer changes), so the reader never waits for
// a hand-out to be taken; no activation report; no acknowledgement of the copy.
//
// Reading and writing are the threads peer's own (the console layer's Get), so that the
// difference to it and to the product is the tasking alone. Failures as the threads peer reports
// them. Not product code.
//
//   kvoren_wake_floor
//       the workers' stacks from the thread library, created one after another by the reader
//   kvoren_wake_floor one_mapping CREATORS [STACK_KIB]
//       the workers' stacks (STACK_KIB KiB, default 256) cut from one anonymous mapping, the
//       workers created by CREATORS threads at once: the kernel's cheapest creation (as
//       creation_floor's one_mapping), so that the rest is the structure alone
// In both, every worker has started and waits before the matrix prompt.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/floors/spread_creation.h"
#include "bench/serial/serial_kvoren.h"
#include "bench/threads_peer/handoff_word.h"
#include "bench/threads_peer/row_road.h"

namespace {

using threads_peer::Handoff_Word;

constexpr std::size_t kStack_Size = 256 * 1024;

// How the workers are made; creators 0 is the thread library's stacks, made by the reader alone.
struct Creation {
  int creators = 0;
  std::size_t stack = kStack_Size;
};
// The reader's spin for a sum before it sleeps: about one wake-up.
constexpr std::chrono::nanoseconds kReader_Spin = std::chrono::microseconds(50);

enum State : std::uint32_t { kIdle, kOffered, kDone, kOverflow, kStop };

// One worker, a cache line of its own. row, vector and n are set before kOffered; sum before
// kDone.
struct alignas(64) Slot {
  Handoff_Word state{kIdle};
  const float* row = nullptr;
  const float* vector = nullptr;
  int n = 0;
  float sum = 0.0f;
  pthread_t thread{};
  bool created = false;  // set by the slot's creator; read once every creator is joined
};

void* Worker_Body(void* arg) {
  Slot& slot = *static_cast<Slot*>(arg);
  if (slot.state.Await_Change(kIdle, std::chrono::nanoseconds(0)) == kStop) return nullptr;
  float sum = 0.0f;
  if (!serial::Dot_Product(slot.row, slot.vector, slot.n, sum)) {
    slot.state.Post(kOverflow);
    return nullptr;
  }
  slot.sum = sum;
  slot.state.Post(kDone);
  return nullptr;
}

// The workers: started before the matrix prompt, each stopped (if never handed a row) and joined
// by the destructor, which then gives back the one mapping of their stacks, if any.
class Workers {
 public:
  Workers(int count, Creation creation)
      : count_(count), creation_(creation), slots_(new Slot[count]) {}
  ~Workers() {
    for (int i = 0; i < count_; ++i) {
      if (slots_[i].created && slots_[i].state.Load() == kIdle) slots_[i].state.Post(kStop);
    }
    for (int i = 0; i < count_; ++i) {
      if (slots_[i].created) pthread_join(slots_[i].thread, nullptr);
    }
    stacks_.Unmap();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool Start() {
    if (creation_.creators == 0) return Create_Range(0, count_);
    if (!stacks_.Map(count_, creation_.stack)) return false;
    std::atomic<bool> ok{true};
    const bool creators_made = floors::Create_Spread(count_, creation_.creators, [&](int f, int l) {
      if (!Create_Range(f, l)) ok.store(false, std::memory_order_relaxed);
    });
    return creators_made && ok.load(std::memory_order_relaxed);
  }

  // The one unavoidable wake of worker i; the reader does not wait.
  void Hand_Out(int i, const float* row, const float* vector, int n) {
    Slot& slot = slots_[i];
    slot.row = row;
    slot.vector = vector;
    slot.n = n;
    slot.state.Post(kOffered);
  }

  // Worker i's sum; false when it overflowed.
  bool Collect(int i, float& out) {
    Slot& slot = slots_[i];
    std::uint32_t state = slot.state.Load();
    if (state == kOffered) state = slot.state.Await_Change(kOffered, kReader_Spin);
    out = slot.sum;
    return state == kDone;
  }

 private:
  // Creates the workers of slots [first, last), stopping at the first that cannot be made.
  bool Create_Range(int first, int last) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = creation_.creators != 0 || pthread_attr_setstacksize(&attr, kStack_Size) == 0;
    for (int i = first; ok && i < last; ++i) {
      Slot& slot = slots_[i];
      if (creation_.creators != 0) {
        ok = pthread_attr_setstack(&attr, stacks_.Stack(i), stacks_.Stack_Size()) == 0;
      }
      ok = ok && pthread_create(&slot.thread, &attr, Worker_Body, &slot) == 0;
      slot.created = ok;
    }
    pthread_attr_destroy(&attr);
    return ok;
  }

  int count_;
  Creation creation_;
  floors::Stack_Mapping stacks_;
  std::unique_ptr<Slot[]> slots_;
};

int Hand_Out_And_Collect(Workers& workers, const float* matrix, const float* vector, int n) {
  for (int i = 0; i < n; ++i) workers.Hand_Out(i, matrix + static_cast<long>(i) * n, vector, n);
  return threads_peer::Write_Sums_In_Row_Order(
      n, [&workers](int i, float& sum) { return workers.Collect(i, sum); });
}

}  // namespace

int main(int argc, char** argv) {
  Creation creation;
  if (argc > 1) {
    const int creators = argc > 2 ? std::atoi(argv[2]) : 0;
    const int stack_kib = argc > 3 ? std::atoi(argv[3]) : 256;
    if (argc > 4 || std::strcmp(argv[1], "one_mapping") != 0 || creators < 1 || stack_kib < 16) {
      std::fprintf(stderr, "usage: kvoren_wake_floor [one_mapping CREATORS [STACK_KIB]]\n");
      return 2;
    }
    creation = {creators, static_cast<std::size_t>(stack_kib) * 1024};
  }
  return threads_peer::Run_Row_Road([creation](int order) { return Workers(order, creation); },
                                    Hand_Out_And_Collect);
}
