// Copy_Arena: storage of the product program's own for the workers' copies, handed out one copy
// after another and made resident ahead of the copies still to come.
//
// An arena is one private anonymous mapping whose size its owner chooses when it makes the arena
// (the program: two copies of RAD reals for each of its RAD workers, `Bytes_For`). Nothing of the
// allocator is involved: the arena knows where every copy goes because it puts it there.
//
// `Take(count)` hands out the next `count` reals, 64-byte aligned, by a lock-free bump of the
// taken end. Storage is handed out once and never given back before the arena ends; the spans
// therefore never overlap and are fresh (zero pages) when handed out. STORAGE_ERROR when fewer
// than `count` reals are left, and for every take of at least one real when the mapping could not
// be made: the error comes where a copy needs the storage, not where the arena is made.
//
// `Keep_Resident_Ahead(step)` is the hint that keeps the copies' page faults out of the caller's
// held time: a worker calls it after its rendezvous, on its own thread, with the bytes its two
// copies took (one copy's worth). When the storage made resident reaches less than kMin_Lead steps
// beyond the taken end, it claims by a compare-and-swap the storage up to kMax_Lead steps beyond
// that end and makes the part that no earlier call claimed resident (MADV_POPULATE_WRITE); a
// worker that finds the lead long enough makes no system call. Each page is thus made resident
// once, by one worker, a step at a time: a step is kernel work that holds up whatever waits for
// that CPU, so the steps are kept small. Making a page resident never changes its contents (it is
// the fault a write would take, with nothing written), so it is harmless for storage taken by a
// copy being written meanwhile. Where the kernel lacks the operation, nothing is made resident
// and each copy faults its own pages in; no error, no allocation. Pages are not touched by
// writing instead: the storage ahead may be taken and written by the next worker meanwhile.
//
// Invariants, restored by every operation:
//   INV1  0 <= taken_ <= size_: the bytes [0, taken_) have been handed out, the rest not.
//   INV2  resident_ only grows and stays <= size_: the bytes [0, resident_) have been claimed
//         for making resident (or were taken and written before a claim reached them).
//
// Lifetime: the mapping lives as long as the arena; the destructor unmaps it, so every span
// handed out, and every POINTER over one, must be done with before the arena ends (the program
// declares its arena before the workers' master, which waits for every worker first).
//
// Threads: any thread may call any operation at once; nothing locks, blocks or allocates. The
// two loops retry only while another thread moves the same end meanwhile.
//
// Memory ordering: relaxed throughout. The spans are fresh storage never handed out twice, so no
// write of one thread to a span needs ordering before another's; the copies in a span are handed
// between threads by the rendezvous that carries them, and the resident end only steers which
// worker makes which pages resident.
#ifndef KVOREN_COPY_ARENA_H_
#define KVOREN_COPY_ARENA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvoren {

class Copy_Arena {
 public:
  // Every span starts at a multiple of this many bytes (a cache line).
  static constexpr std::size_t kAlignment = 64;

  // The lead, in steps of one copy's worth: more is made resident once less than kMin_Lead steps
  // are left beyond the taken end, and then up to kMax_Lead steps beyond it.
  static constexpr std::size_t kMin_Lead = 4;
  static constexpr std::size_t kMax_Lead = 5;

  // The bytes that `copies` takes of `reals_each` reals need, alignment included. Both >= 0; the
  // caller keeps the product in range (the program's size test does).
  static constexpr std::size_t Bytes_For(std::int64_t copies, std::int64_t reals_each) {
    const auto each = static_cast<std::size_t>(reals_each) * sizeof(float);
    return static_cast<std::size_t>(copies) * ((each + kAlignment - 1) / kAlignment * kAlignment);
  }

  // Maps `bytes` (rounded up to whole pages; none for 0). When the mapping cannot be made, the
  // arena is empty and its takes are STORAGE_ERROR.
  explicit Copy_Arena(std::size_t bytes) noexcept;
  ~Copy_Arena();
  Copy_Arena(const Copy_Arena&) = delete;
  Copy_Arena& operator=(const Copy_Arena&) = delete;

  // The next `count` reals (>= 0), not overlapping any other take; empty for 0. STORAGE_ERROR
  // when fewer are left.
  std::span<float> Take(std::int64_t count);

  // Makes storage beyond the taken end resident when its lead is short (see above); `step` is
  // the bytes of one copy's worth. Only a hint: no error.
  void Keep_Resident_Ahead(std::size_t step) noexcept;

  // The mapping (null and 0 when there is none): for tests that look at its pages.
  const unsigned char* Data() const noexcept { return base_; }
  std::size_t Size() const noexcept { return size_; }

 private:
  void Make_Resident(std::size_t from, std::size_t to) noexcept;

  unsigned char* base_ = nullptr;  // page-aligned; null when unmapped
  std::size_t size_ = 0;           // whole pages
  // Each end on a cache line of its own: the taken end is moved by the worker that copies while
  // its caller is held, the resident end by the workers that have been called before it.
  alignas(kAlignment) std::atomic<std::size_t> taken_{0};     // INV1; an offset from base_
  alignas(kAlignment) std::atomic<std::size_t> resident_{0};  // INV2; an offset from base_
  // False once the kernel has refused MADV_POPULATE_WRITE. Relaxed: only steers whether to try.
  std::atomic<bool> can_populate_{true};
};

}  // namespace kvoren

#endif  // KVOREN_COPY_ARENA_H_
