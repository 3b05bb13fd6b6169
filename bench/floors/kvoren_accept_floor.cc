// The floor of two rendezvous per worker: the threads peer's road (bench/threads_peer) with the
// result fetched as the product fetches it, by a second hand-off that the worker itself serves,
// and the same output bytes.
//
// Each worker meets the reader twice, each time as a rendezvous meets: the reader hands it a
// request and is held until the worker, on its own thread, has served it.
//   1. The row: the reader posts pointers to row i and the vector and waits (a spin of 50 us, then
//      the futex: the threads peer's wait) until the worker has copied both into storage of its
//      own, as the threads peer does. The worker has slept since it was started, so this is one
//      wake.
//   2. The result: after its sum the worker waits for the reader's request, which comes long
//      after (the reader hands out every row first), so it sleeps at once; the reader posts the
//      request and waits (the same spin, then the futex) until the worker has answered with its
//      sum. A worker that has gone to sleep is woken a second time here.
// So every worker is woken twice (where the threads peer's is woken once: it posts its sum and
// ends), and the reader waits twice for a worker just woken. Nothing of a tasking layer is here:
// no activation report, no entry queues, no monitor, no wake ahead. What this costs over the
// threads peer is what the second rendezvous costs with nothing but futexes.
//
// Usage: kvoren_accept_floor [SPIN_US]: the reader's spin before it sleeps, in microseconds
// (default 50, the threads peer's; 0 sleeps at once, which spends the least CPU time on the
// reader's side and the most wall time).
//
// Reading and writing are the threads peer's own (the console layer's Get). Failures as the
// threads peer reports them; a worker whose sum overflows still waits for its request and answers
// it with the overflow. Not product code.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/serial/serial_kvoren.h"
#include "bench/threads_peer/handoff_word.h"
#include "bench/threads_peer/row_road.h"

namespace {

using serial::Fail;
using threads_peer::Handoff_Word;

constexpr std::size_t kStack_Size = 256 * 1024;
// The reader's spin for a worker's answer before it sleeps: by default the threads peer's.
constexpr long kDefault_Spin_Us = 50;

// kIdle -> kOffered (reader) -> kCopied (worker) -> kRequested (reader) -> kDone or kOverflow
// (worker); kStop (reader, from kIdle or kCopied) and kNo_Storage (worker, from kOffered) end a
// worker early. The reader waits only after kOffered and kRequested, the worker only before
// them, so at most one thread waits on a word at a time.
enum State : std::uint32_t {
  kIdle,
  kOffered,
  kCopied,
  kRequested,
  kDone,
  kOverflow,
  kStop,
  kNo_Storage
};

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
  const int n = slot.n;
  std::vector<float> row, vector;
  try {
    row.assign(slot.row, slot.row + n);
    vector.assign(slot.vector, slot.vector + n);
  } catch (const std::bad_alloc&) {
    slot.state.Post(kNo_Storage);
    return nullptr;
  }
  slot.state.Post(kCopied);
  float sum = 0.0f;
  const bool finite = serial::Dot_Product(row.data(), vector.data(), n, sum);
  // The request comes long after: no spin.
  if (slot.state.Await_Change(kCopied, std::chrono::nanoseconds(0)) == kStop) return nullptr;
  slot.sum = sum;
  slot.state.Post(finite ? kDone : kOverflow);
  return nullptr;
}

// The workers: started before the matrix prompt; the destructor stops every worker that waits
// for a row or for its request, and joins them all.
class Workers {
 public:
  Workers(int count, std::chrono::nanoseconds reader_spin)
      : count_(count), reader_spin_(reader_spin), slots_(new Slot[count]) {}
  ~Workers() {
    for (int i = 0; i < started_; ++i) {
      const std::uint32_t state = slots_[i].state.Load();
      if (state == kIdle || state == kCopied) slots_[i].state.Post(kStop);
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

  // The first rendezvous: returns once worker i holds its copies; false when it had no storage.
  bool Hand_Out(int i, const float* row, const float* vector, int n) {
    Slot& slot = slots_[i];
    slot.row = row;
    slot.vector = vector;
    slot.n = n;
    slot.state.Post(kOffered);
    return slot.state.Await_Change(kOffered, reader_spin_) == kCopied;
  }

  // The second rendezvous: worker i's sum; false when it overflowed.
  bool Collect(int i, float& out) {
    Slot& slot = slots_[i];
    slot.state.Post(kRequested);
    const std::uint32_t state = slot.state.Await_Change(kRequested, reader_spin_);
    out = slot.sum;
    return state == kDone;
  }

 private:
  int count_;
  std::chrono::nanoseconds reader_spin_;
  int started_ = 0;
  std::unique_ptr<Slot[]> slots_;
};

int Hand_Out_And_Collect(Workers& workers, const float* matrix, const float* vector, int n) {
  for (int i = 0; i < n; ++i) {
    if (!workers.Hand_Out(i, matrix + static_cast<long>(i) * n, vector, n)) {
      return Fail({}, "no storage for a worker's copies");
    }
  }
  return threads_peer::Write_Sums_In_Row_Order(
      n, [&workers](int i, float& sum) { return workers.Collect(i, sum); });
}

}  // namespace

int main(int argc, char** argv) {
  const long spin_us = argc > 1 ? std::strtol(argv[1], nullptr, 10) : kDefault_Spin_Us;
  if (spin_us < 0) return Fail({}, "the reader's spin must not be negative");
  return threads_peer::Run_Row_Road(
      [spin_us](int order) { return Workers(order, std::chrono::microseconds(spin_us)); },
      Hand_Out_And_Collect);
}
