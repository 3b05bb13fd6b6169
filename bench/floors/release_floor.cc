// The kernel's floor for giving back the matrix program's storage at its end: MIB MiB of one
// anonymous mapping of small pages, every page written, then unmapped. Nothing of the tasking
// layer; one configuration per run.
//
//   release_floor MIB [RELEASERS]
//       RELEASERS threads (default 1: the main thread alone) unmap equal pieces of the mapping at
//       once, so that the page freeing of the pieces can overlap
//
// The time to fill counts from the mapping until every page has been written by the main
// thread; the time to release from the release until every piece is unmapped (the releasing
// threads are made before and wait for a start word, so their creation is not counted). Prints
// one line:
//   <mib> <releasers> <fill_ns> <release_ns>
// Exit status 1 (with a message) when the mapping or a thread cannot be made.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Piece {
  char* base = nullptr;
  std::size_t bytes = 0;
};

std::atomic<std::uint32_t> g_go{0};  // 1 once the releasers may unmap

void* Releaser_Body(void* arg) {
  while (g_go.load(std::memory_order_acquire) == 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_go), FUTEX_WAIT_PRIVATE, 0u, nullptr,
            nullptr, 0);
  }
  const auto* piece = static_cast<const Piece*>(arg);
  munmap(piece->base, piece->bytes);
  return nullptr;
}

long long Since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: release_floor MIB [RELEASERS]\n");
    return 2;
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = static_cast<std::size_t>(std::atoi(argv[1])) << 20;
  const int releasers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

  const auto t0 = Clock::now();
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    std::perror("release_floor: mmap");
    return 1;
  }
  char* const base = static_cast<char*>(m);
  madvise(base, bytes, MADV_NOHUGEPAGE);  // small pages, as the program's copies are
  for (std::size_t at = 0; at < bytes; at += page) base[at] = 1;
  const long long fill_ns = Since(t0);

  // Pieces of whole pages; the last one takes the remainder.
  const std::size_t pages = bytes / page;
  const auto count = static_cast<std::size_t>(releasers);
  std::vector<Piece> pieces(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t first = pages * r / count, last = pages * (r + 1) / count;
    pieces[r] = {base + first * page, (last - first) * page};
  }
  std::vector<pthread_t> threads(pieces.size() - 1);
  for (std::size_t r = 1; r < pieces.size(); ++r) {
    if (pthread_create(&threads[r - 1], nullptr, Releaser_Body, &pieces[r]) != 0) {
      std::fprintf(stderr, "release_floor: a releasing thread could not be made\n");
      return 1;
    }
  }
  const auto t1 = Clock::now();
  g_go.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_go), FUTEX_WAKE_PRIVATE, INT32_MAX,
          nullptr, nullptr, 0);
  munmap(pieces[0].base, pieces[0].bytes);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  const long long release_ns = Since(t1);

  std::printf("%zu %d %lld %lld\n", bytes >> 20, releasers, fill_ns, release_ns);
  return 0;
}
