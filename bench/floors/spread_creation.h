// What the floor programs that create many threads share: stacks cut from one anonymous mapping,
// and a creation spread over several creating threads at once.
//
//   Stack_Mapping   count stacks of `stack` bytes in one private anonymous mapping (no guard
//                   pages, no reservation of swap); Stack(i) is the lowest byte of stack i. The
//                   owner unmaps it with Unmap() once every thread on it is joined; nothing
//                   unmaps it on its own (a program that leaves with threads still on it must
//                   not pull their stacks away), so a mapping never unmapped lasts until the
//                   process ends.
//   Create_Spread   calls create_range(first, last) for `creators` contiguous ranges that cover
//                   [0, count), each on a thread of its own started at once (creators 1: on the
//                   caller alone), and returns once every range is done.
//
// Nothing here is timed or reported; the programs do that.
#ifndef BENCH_FLOORS_SPREAD_CREATION_H_
#define BENCH_FLOORS_SPREAD_CREATION_H_

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <vector>

namespace floors {

class Stack_Mapping {
 public:
  Stack_Mapping() = default;
  Stack_Mapping(const Stack_Mapping&) = delete;
  Stack_Mapping& operator=(const Stack_Mapping&) = delete;

  // Maps count x stack bytes; false (errno set) when the mapping cannot be made. count 0 maps
  // nothing and succeeds.
  bool Map(int count, std::size_t stack) {
    stack_ = stack;
    bytes_ = stack * static_cast<std::size_t>(count);
    if (bytes_ == 0) return true;
    void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) {
      bytes_ = 0;
      return false;
    }
    base_ = static_cast<char*>(m);
    return true;
  }

  char* Stack(int i) const { return base_ + stack_ * static_cast<std::size_t>(i); }
  std::size_t Stack_Size() const { return stack_; }

  void Unmap() {
    if (base_ != nullptr) munmap(base_, bytes_);
    base_ = nullptr;
    bytes_ = 0;
  }

 private:
  char* base_ = nullptr;
  std::size_t stack_ = 0;
  std::size_t bytes_ = 0;
};

// False when a creating thread could not be made; the ranges whose creators were made have been
// run all the same (so that the caller can account for every thread they created).
template <class Create_Range>
bool Create_Spread(int count, int creators, Create_Range create_range) {
  if (creators <= 1) {
    create_range(0, count);
    return true;
  }
  struct Range {
    Create_Range* create;
    int first, last;
  };
  std::vector<Range> ranges(static_cast<std::size_t>(creators));
  std::vector<pthread_t> threads(static_cast<std::size_t>(creators));
  int made = 0;
  for (; made < creators; ++made) {
    Range& r = ranges[static_cast<std::size_t>(made)];
    const auto bound = [&](int c) {
      return static_cast<int>(static_cast<long long>(count) * c / creators);
    };
    r = {&create_range, bound(made), bound(made + 1)};
    const auto body = [](void* arg) -> void* {
      auto* range = static_cast<Range*>(arg);
      (*range->create)(range->first, range->last);
      return nullptr;
    };
    if (pthread_create(&threads[static_cast<std::size_t>(made)], nullptr, body, &r) != 0) break;
  }
  for (int c = 0; c < made; ++c) pthread_join(threads[static_cast<std::size_t>(c)], nullptr);
  return made == creators;
}

}  // namespace floors

#endif  // BENCH_FLOORS_SPREAD_CREATION_H_
