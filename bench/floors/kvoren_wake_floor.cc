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
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/serial/serial_kvoren.h"
#include "bench/threads_peer/handoff_word.h"
#include "bench/threads_peer/row_road.h"

namespace {

using serial::Fail;
using serial::Write_All;
using threads_peer::Handoff_Word;

using threads_peer::kRefused_Output;
constexpr std::size_t kStack_Size = 256 * 1024;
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
// by the destructor.
class Workers {
 public:
  explicit Workers(int count) : count_(count), slots_(new Slot[count]) {}
  ~Workers() {
    for (int i = 0; i < started_; ++i) {
      if (slots_[i].state.Load() == kIdle) slots_[i].state.Post(kStop);
    }
    for (int i = 0; i < started_; ++i) pthread_join(slots_[i].thread, nullptr);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool Start() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, kStack_Size) == 0;
    for (; ok && started_ < count_; ++started_) {
      ok = pthread_create(&slots_[started_].thread, &attr, Worker_Body, &slots_[started_]) == 0;
      if (!ok) break;
    }
    pthread_attr_destroy(&attr);
    return ok;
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
  int count_;
  int started_ = 0;
  std::unique_ptr<Slot[]> slots_;
};

int Hand_Out_And_Collect(Workers& workers, const float* matrix, const float* vector, int n) {
  for (int i = 0; i < n; ++i) workers.Hand_Out(i, matrix + static_cast<long>(i) * n, vector, n);
  std::string line;
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    if (!workers.Collect(i, sum)) return Fail({}, "a dot product overflowed");
    line.clear();
    serial::Append_Result(line, sum);
    if (!Write_All(line)) return Fail({}, kRefused_Output);
  }
  return 0;
}

}  // namespace

int main() {
  return threads_peer::Run_Row_Road([](int order) { return Workers(order); }, Hand_Out_And_Collect);
}
