// The worker threads of the threads peer and the owner's side of their hand-offs.
#include "bench/threads_peer/row_workers.h"

#include <new>
#include <vector>

#include "bench/serial/serial_kvoren.h"

namespace threads_peer {

Row_Workers::Row_Workers(int count) : count_(count > 0 ? count : 0), slots_(new Slot[count_]) {}

Row_Workers::~Row_Workers() {
  Join_All();
}

bool Row_Workers::Start() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kStack_Size) == 0;
  for (; ok && started_ < count_; ++started_) {
    Slot& slot = slots_[started_];
    if (pthread_create(&slot.thread, &attr, Worker_Body, &slot) != 0) ok = false;
    if (!ok) break;
  }
  pthread_attr_destroy(&attr);
  return ok;
}

// Waits for its row; copies the row and the vector into storage of its own and says so; sums the
// copies; publishes the sum and ends. After its last Post the worker no longer touches the slot.
void* Row_Workers::Worker_Body(void* arg) {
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
  if (!serial::Dot_Product(row.data(), vector.data(), n, sum)) {
    slot.state.Post(kOverflow);
    return nullptr;
  }
  slot.sum = sum;
  slot.state.Post(kDone);
  return nullptr;
}

Collect_Status Row_Workers::Hand_Out(int i, const float* row, const float* vector, int n) {
  Slot& slot = slots_[i];
  slot.row = row;
  slot.vector = vector;
  slot.n = n;
  slot.handed_out = true;
  slot.state.Post(kOffered);
  return slot.state.Await_Change(kOffered, kOwner_Spin) == kNo_Storage ? Collect_Status::kNo_Storage
                                                                       : Collect_Status::kOk;
}

Collect_Status Row_Workers::Collect(int i, float& out) {
  Slot& slot = slots_[i];
  std::uint32_t state = slot.state.Load();
  if (state == kCopied) state = slot.state.Await_Change(kCopied, kOwner_Spin);
  if (state != kDone)
    return state == kOverflow ? Collect_Status::kOverflow : Collect_Status::kNo_Storage;
  out = slot.sum;
  return Collect_Status::kOk;
}

void Row_Workers::Join_All() {
  if (joined_) return;
  joined_ = true;
  for (int i = 0; i < started_; ++i) {
    if (!slots_[i].handed_out) slots_[i].state.Post(kStop);
  }
  for (int i = 0; i < started_; ++i) pthread_join(slots_[i].thread, nullptr);
}

}  // namespace threads_peer
