// Row_Workers: one raw thread per matrix row, each waiting on a hand-off word of its own, for the
// threads peer of the matrix program. Not product code: a comparison point written by hand with
// the operating system's threads and futexes.
//
// Operations, all from one thread (the owner, which reads the input):
//   Start()           creates every worker thread (256 KiB stacks); each waits for its row.
//   Hand_Out(i, ...)  gives worker i pointers to its row and the vector and blocks until the
//                     worker has copied both into storage of its own; the caller may then change
//                     or free them. The worker sums on its own thread afterwards.
//   Collect(i, out)   blocks until worker i has its sum; the worker then ends.
//   Join_All()        ends every worker that was never handed a row, then joins every thread.
//                     The destructor does the same if the owner has not.
// The sum is serial::Dot_Product's step arithmetic over the worker's copies.
//
// Per worker the hand-off word goes kIdle -> kOffered -> kCopied -> kDone, with kStop (from
// kIdle), kNo_Storage (from kOffered) and kOverflow (from kCopied) as ends. The owner waits only
// after kOffered and the worker only before it, so one thread at most waits on a word at a time.
//
// Memory ordering: the row pointers travel with the release of kOffered, the sum with the release
// of kDone (Handoff_Word); thread creation and join order the rest.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bench/threads_peer/handoff_word.h"

namespace threads_peer {

enum class Collect_Status { kOk, kOverflow, kNo_Storage };

class Row_Workers {
 public:
  static constexpr std::size_t kStack_Size = 256 * 1024;
  // How long the owner spins for a worker's answer before it sleeps: about a wake-up and a copy.
  static constexpr std::chrono::nanoseconds kOwner_Spin = std::chrono::microseconds(50);

  explicit Row_Workers(int count);
  ~Row_Workers();
  Row_Workers(const Row_Workers&) = delete;
  Row_Workers& operator=(const Row_Workers&) = delete;

  // Creates the threads; false when one could not be created (those created wait and are ended
  // by Join_All).
  bool Start();

  // Hands worker i its row and the vector, n reals each, and returns once it holds copies of
  // both: kOk, or kNo_Storage when the worker could not get storage for them (it has ended).
  Collect_Status Hand_Out(int i, const float* row, const float* vector, int n);

  // Waits for worker i's sum: kOk with `out` set, or kOverflow when a rounded sum was not finite.
  // Requires Hand_Out(i) to have returned kOk.
  Collect_Status Collect(int i, float& out);

  void Join_All();

 private:
  enum State : std::uint32_t { kIdle, kOffered, kCopied, kDone, kStop, kNo_Storage, kOverflow };

  // One worker's slot, a cache line of its own so that workers do not share lines.
  struct alignas(64) Slot {
    Handoff_Word state{kIdle};
    const float* row = nullptr;     // set by the owner before kOffered
    const float* vector = nullptr;  // set by the owner before kOffered
    int n = 0;                      // set by the owner before kOffered
    float sum = 0.0f;               // set by the worker before kDone
    bool handed_out = false;        // owner only
    pthread_t thread{};             // owner only
  };

  static void* Worker_Body(void* slot);

  int count_;
  int started_ = 0;
  bool joined_ = false;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace threads_peer
