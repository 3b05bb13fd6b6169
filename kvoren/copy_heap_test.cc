// Heap_Ahead: which storage beyond a worker's copies it makes resident, that successive and
// concurrent workers make each page resident once and keep the lead, and that it leaves every
// byte as it was. The copies here live in a private mapping whose pages are not resident until
// touched, so that residency (mincore) shows exactly what the calls touched. And the heap's large
// growth step: near a limit on the address space it does not turn a copy that fits into
// STORAGE_ERROR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "kvoren/copy_heap.h"
#include "kvoren/radkova_matice.h"

namespace kvoren {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 256;

// A mapping of kPages fresh pages, none resident, without huge pages.
class Fresh_Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    void* p =
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<unsigned char*>(p);
    madvise(base_, kPages * kPage, MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (madvise(base_ + (kPages - 1) * kPage, kPage, MADV_POPULATE_WRITE) == 0) {
      madvise(base_ + (kPages - 1) * kPage, kPage, MADV_DONTNEED);  // resident no more
      return;
    }
#endif
    GTEST_SKIP() << "the system cannot make pages resident ahead (MADV_POPULATE_WRITE)";
  }
  void TearDown() override {
    if (base_ != nullptr) munmap(base_, mapped_pages_ * kPage);
  }

  // A vector of `length` reals at byte `offset` of the mapping, its elements written (resident).
  RADKOVA_MATICE Copy_At(std::size_t offset, std::int32_t length) {
    float* elements = reinterpret_cast<float*>(base_ + offset);
    for (std::int32_t k = 0; k < length; ++k) elements[k] = static_cast<float>(k);
    return RADKOVA_MATICE(1, length, elements);
  }

  // The pages of the mapping as a string, one character per page: '#' resident, '.' not.
  std::string Residency() const {
    unsigned char resident[kPages] = {};
    EXPECT_EQ(mincore(base_, mapped_pages_ * kPage, resident), 0) << std::strerror(errno);
    std::string pages;
    for (std::size_t k = 0; k < mapped_pages_; ++k) pages += (resident[k] & 1) ? '#' : '.';
    return pages;
  }

  // No page of the mapping resident.
  void Drop_All() {
    madvise(base_, mapped_pages_ * kPage, MADV_DONTNEED);
  }

  unsigned char* base_ = nullptr;
  std::size_t mapped_pages_ = kPages;
  Heap_Ahead heap_ahead_;  // a claimed end of its own: none yet
};

constexpr std::size_t kMin_Lead = Heap_Ahead::kMin_Lead;
constexpr std::size_t kMax_Lead = Heap_Ahead::kMax_Lead;

// The residency wanted when the copies end at byte `end` and take `bytes` together and nothing
// is claimed yet: every page up to end + kMax_Lead x bytes (the next workers' copies of the same
// sizes) resident, and none from end + kMax_Lead x (bytes + 1024) on, which leaves room for the
// allocator's headers ('?': either).
std::string Wanted(std::size_t end, std::size_t bytes, std::size_t pages = kPages) {
  const auto page_of = [](std::size_t byte) { return (byte + kPage - 1) / kPage; };
  const std::size_t must = std::min(page_of(end + kMax_Lead * bytes), pages);
  const std::size_t none_from = std::min(page_of(end + kMax_Lead * (bytes + 1024)), pages);
  return std::string(must, '#') + std::string(none_from - must, '?') +
         std::string(pages - none_from, '.');
}

// `got` (from Residency) against `want` (from Wanted).
bool Matches(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t k = 0; k < got.size(); ++k)
    if (want[k] != '?' && want[k] != got[k]) return false;
  return true;
}

struct Layout_Case {
  const char* name;
  std::size_t offset_1;  // bytes
  std::int32_t length_1;
  std::size_t offset_2;
  std::int32_t length_2;
  std::size_t end;  // of the later copy, in bytes
};

constexpr Layout_Case kLayouts[] = {
    // A worker's copies as the allocator lays them out: V_1, then V_2 just after it.
    {"v_2 follows v_1", 0, 1000, 4096, 1000, 8096},
    // The later copy decides where the next ones go, whichever vector it holds.
    {"v_1 follows v_2", 4096, 1000, 0, 1000, 8096},
    {"v_2 empty", 0, 1000, 0, 0, 4000},
    {"v_1 empty", 0, 0, 0, 1000, 4000},
    // The largest order's rows: 23170 reals, 92680 bytes each.
    {"copies of 23170 reals", 0, 23170, 92680, 23170, 185360},
};

TEST_F(Fresh_Pages, Makes_Resident_The_Storage_Of_The_Next_Copies_And_No_More) {
  for (const Layout_Case& c : kLayouts) {
    SCOPED_TRACE(c.name);
    Drop_All();
    ASSERT_EQ(Residency(), std::string(kPages, '.'));
    const RADKOVA_MATICE v_1 = c.length_1 == 0 ? RADKOVA_MATICE() : Copy_At(c.offset_1, c.length_1);
    const RADKOVA_MATICE v_2 = c.length_2 == 0 ? RADKOVA_MATICE() : Copy_At(c.offset_2, c.length_2);
    Heap_Ahead fresh;  // nothing claimed yet
    fresh.Prepare(v_1, v_2);
    const std::size_t bytes = 4 * static_cast<std::size_t>(c.length_1 + c.length_2);
    EXPECT_PRED2(Matches, Residency(), Wanted(c.end, bytes));
  }
}

TEST_F(Fresh_Pages, Two_Empty_Copies_Touch_Nothing) {
  heap_ahead_.Prepare(RADKOVA_MATICE(), RADKOVA_MATICE(3, 2, nullptr));
  EXPECT_EQ(Residency(), std::string(kPages, '.'));
}

// Worker k's copies: 1000 reals each, V_1 at k x 8000 bytes and V_2 right after it, as the
// allocator lays out the copies of successive workers (without its headers).
constexpr std::int32_t kWorker_Reals = 1000;
constexpr std::size_t kWorker_Bytes = 2 * 4 * kWorker_Reals;

// Each call from the second on finds the earlier claim: it makes resident only pages that no
// earlier call made resident, none while the lead is long enough, and after every call the
// storage of the next kMin_Lead workers' copies is resident. The pages are dropped after each
// call, so the residency seen is that call's alone.
TEST_F(Fresh_Pages, Successive_Workers_Make_Each_Page_Resident_Once_And_Keep_The_Lead) {
  std::string touched(kPages, '.');  // the pages some call made resident
  int calls_that_touched = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    SCOPED_TRACE("worker " + std::to_string(k));
    const RADKOVA_MATICE v_1 = Copy_At(k * kWorker_Bytes, kWorker_Reals);
    const RADKOVA_MATICE v_2 = Copy_At(k * kWorker_Bytes + kWorker_Bytes / 2, kWorker_Reals);
    const std::string copies = Residency();  // the pages the copies' writes made resident
    heap_ahead_.Prepare(v_1, v_2);
    const std::string now = Residency();
    bool touched_any = false;
    for (std::size_t p = 0; p < kPages; ++p) {
      if (now[p] == '#' && copies[p] == '.') {
        ASSERT_EQ(touched[p], '.') << "page " << p << " made resident a second time";
        touched[p] = '#';
        touched_any = true;
      }
    }
    calls_that_touched += touched_any;
    // Every page from the copies' end to the lead's end has been made resident by some call.
    const std::size_t end = (k + 1) * kWorker_Bytes;
    for (std::size_t p = end / kPage + 1; p < (end + kMin_Lead * kWorker_Bytes) / kPage; ++p)
      ASSERT_EQ(touched[p], '#') << "page " << p << " of the lead not resident";
    Drop_All();
  }
  // Calls with enough lead make no system call: fewer calls touched pages than were made.
  EXPECT_LT(calls_that_touched, 16);
  EXPECT_GT(calls_that_touched, 1);
}

// A claim beyond these copies' lead (a worker whose copies come later has been first) leaves
// nothing to do; a claim behind their end (the copies lie in another region now) is not used:
// the storage from their own end on is made resident.
TEST_F(Fresh_Pages, Uses_The_Claimed_End_Only_Within_The_Copies_Lead) {
  const RADKOVA_MATICE later_1 = Copy_At(10 * kWorker_Bytes, kWorker_Reals);
  const RADKOVA_MATICE later_2 = Copy_At(10 * kWorker_Bytes + kWorker_Bytes / 2, kWorker_Reals);
  heap_ahead_.Prepare(later_1, later_2);
  Drop_All();
  const RADKOVA_MATICE early_1 = Copy_At(0, kWorker_Reals);
  const RADKOVA_MATICE early_2 = Copy_At(kWorker_Bytes / 2, kWorker_Reals);
  const std::string copies = Residency();
  heap_ahead_.Prepare(early_1, early_2);
  EXPECT_EQ(Residency(), copies) << "nothing to make resident: the lead was claimed";

  Drop_All();
  const std::size_t moved = 200 * kPage;  // beyond the claim
  const RADKOVA_MATICE moved_1 = Copy_At(moved, kWorker_Reals);
  const RADKOVA_MATICE moved_2 = Copy_At(moved + kWorker_Bytes / 2, kWorker_Reals);
  heap_ahead_.Prepare(moved_1, moved_2);
  EXPECT_PRED2(Matches, Residency().substr(200),
               Wanted(kWorker_Bytes, kWorker_Bytes, kPages - 200));
  EXPECT_EQ(Residency().substr(0, 200), std::string(200, '.'));
}

// Workers that call at once, in any order: once all have returned, the storage up to the last
// copies' end plus the lead is resident, and none beyond the farthest claim. A ready counter
// releases the calls together.
TEST_F(Fresh_Pages, Concurrent_Workers_Leave_The_Lead_Resident) {
  constexpr std::size_t kWorkers = 12;
  std::vector<RADKOVA_MATICE> copies;
  for (std::size_t k = 0; k < kWorkers; ++k) {
    copies.push_back(Copy_At(k * kWorker_Bytes, kWorker_Reals));
    copies.push_back(Copy_At(k * kWorker_Bytes + kWorker_Bytes / 2, kWorker_Reals));
  }
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < kWorkers; ++k) {
    workers.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < kWorkers) std::this_thread::yield();
      heap_ahead_.Prepare(copies[2 * k], copies[2 * k + 1]);
    });
  }
  for (std::thread& t : workers) t.join();
  const std::size_t last_end = kWorkers * kWorker_Bytes;
  const std::string got = Residency();
  const std::size_t must = (last_end + kMin_Lead * kWorker_Bytes) / kPage;
  EXPECT_EQ(got.substr(0, must), std::string(must, '#'));
  const std::size_t none_from = (last_end + kMax_Lead * (kWorker_Bytes + 1024)) / kPage + 1;
  EXPECT_EQ(got.substr(none_from), std::string(kPages - none_from, '.'));
}

// The storage beyond may be in use by another allocation: its bytes stay as they were, and the
// pages nobody wrote read as zero.
TEST_F(Fresh_Pages, Leaves_Every_Byte_As_It_Was) {
  const RADKOVA_MATICE v_1 = Copy_At(0, 1000);
  const RADKOVA_MATICE v_2 = Copy_At(4000, 1000);
  std::memset(base_ + 3 * kPage + 100, 0x5a, 2000);  // a neighbour's live bytes
  heap_ahead_.Prepare(v_1, v_2);
  ASSERT_PRED2(Matches, Residency(), Wanted(8000, 8000));
  for (std::size_t k = 8000; k < 12 * kPage; ++k) {
    const bool neighbour = k >= 3 * kPage + 100 && k < 3 * kPage + 2100;
    ASSERT_EQ(base_[k], neighbour ? 0x5a : 0) << "byte " << k;
  }
  EXPECT_EQ(v_1[1000], 999.0f);
  EXPECT_EQ(v_2[1], 0.0f);
}

// The address space beyond the copies ends one page after them: the mapped page is made
// resident, the rest is skipped without a fault.
TEST_F(Fresh_Pages, Stops_Where_The_Address_Space_Ends) {
  mapped_pages_ = 3;
  ASSERT_EQ(munmap(base_ + mapped_pages_ * kPage, (kPages - mapped_pages_) * kPage), 0);
  const RADKOVA_MATICE v_1 = Copy_At(0, 1000);
  const RADKOVA_MATICE v_2 = Copy_At(4000, 1000);
  heap_ahead_.Prepare(v_1, v_2);
  EXPECT_EQ(Residency(), "###");
}

// The pages of address space the process has mapped (the first figure of /proc/self/statm), or 0;
// read without allocating.
long Mapped_Pages() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// In a child process: the program's heap settings as during the hand-out; copies of 64 KiB made
// until the heap has had to grow, and its top then given back, so that the next copy needs a
// growth; an address space limited to 4 MiB more than is mapped now. Copies are made on until
// STORAGE_ERROR; the process exits with status 0 when those after the limit took at least 2 MiB (a
// growth by the large step, 16 MiB, never fits, so without the retry the first of them fails).
[[noreturn]] void Copy_Until_Storage_Error_Under_A_Limit() {
  Tune_Heap_For_Copies();
  const Heap_Step_For_Copies copies_step;
  std::vector<float> source(16384, 1.0f);
  const RADKOVA_MATICE v(1, 16384, source.data());
  std::vector<POINTER> copies;
  copies.reserve(4096);
  for (void* const top = sbrk(0); sbrk(0) == top && copies.size() < 2048;)
    copies.push_back(POINTER::New_Copy(v));
  malloc_trim(0);
  const long mapped_pages = Mapped_Pages();  // allocates nothing, which would grow the heap again
  const rlim_t limit = static_cast<rlim_t>(mapped_pages) * kPage + (4 << 20);
  const rlimit as{limit, limit};
  if (mapped_pages == 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
  std::size_t obtained = 0;
  try {
    while (copies.size() < copies.capacity()) {
      copies.push_back(POINTER::New_Copy(v));
      obtained += 16384 * sizeof(float);
    }
  } catch (const errors::Storage_Error&) {
  }
  std::fprintf(stderr, "obtained %zu KiB\n", obtained >> 10);
  _exit(obtained >= (2 << 20) ? 0 : 1);
}

TEST(Heap_Step, Copies_That_Fit_Under_An_Address_Space_Limit_Are_Made) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "a sanitizer's allocator ignores the heap settings and needs a vast address space";
#endif
  EXPECT_EXIT(Copy_Until_Storage_Error_Under_A_Limit(), ::testing::ExitedWithCode(0), "obtained");
}

}  // namespace
}  // namespace kvoren
