// Copy_Arena: what its takes hand out (aligned, disjoint, fresh; STORAGE_ERROR when too little is
// left or there is no mapping, also from concurrent workers), which storage beyond the taken end
// it makes resident, that successive and concurrent workers make each page resident once and keep
// the lead, and that it leaves every byte as it was. Residency (mincore) of the arena's own
// mapping, whose pages are not resident until touched, shows exactly what the calls touched.
#include "kvoren/copy_arena.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/errors/errors.h"

namespace kvoren {
namespace {

constexpr std::size_t kPage = 4096;

// ---- Takes ----

TEST(Copy_Arena, Bytes_For_Rounds_Each_Copy_Up_To_The_Alignment) {
  EXPECT_EQ(Copy_Arena::Bytes_For(0, 100), 0u);
  EXPECT_EQ(Copy_Arena::Bytes_For(3, 0), 0u);
  EXPECT_EQ(Copy_Arena::Bytes_For(1, 1), 64u);
  EXPECT_EQ(Copy_Arena::Bytes_For(1, 16), 64u);
  EXPECT_EQ(Copy_Arena::Bytes_For(1, 17), 128u);
  EXPECT_EQ(Copy_Arena::Bytes_For(2, 4000), 32000u);  // order 4000: 16000 bytes each
  // The largest order's copies: 2 x 23170 of 23170 reals (92680 bytes, 92736 aligned).
  EXPECT_EQ(Copy_Arena::Bytes_For(2 * 23170, 23170), std::size_t{46340} * 92736);
}

// Successive takes of one arena, as the workers make them: each span starts aligned right after
// the previous one's aligned end, none overlaps, and the storage is fresh.
TEST(Copy_Arena, Takes_Are_Aligned_Disjoint_And_Follow_Each_Other) {
  Copy_Arena arena(Copy_Arena::Bytes_For(1, 1000) * 8);
  ASSERT_NE(arena.Data(), nullptr);
  const std::int64_t counts[] = {1000, 1, 17, 16, 0, 999, 64};
  std::size_t want_offset = 0;
  for (std::int64_t count : counts) {
    SCOPED_TRACE(count);
    const std::span<float> s = arena.Take(count);
    ASSERT_EQ(std::ssize(s), count);
    if (count == 0) continue;  // an empty take takes nothing
    const auto offset =
        static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(s.data()) - arena.Data());
    EXPECT_EQ(offset, want_offset);
    EXPECT_EQ(offset % Copy_Arena::kAlignment, 0u);
    for (float e : s) ASSERT_EQ(e, 0.0f);
    std::fill(s.begin(), s.end(), 1.0f);  // the storage is writable
    want_offset += Copy_Arena::Bytes_For(1, count);
  }
}

// A take that does not fit is STORAGE_ERROR and takes nothing: a smaller one still fits after it.
// The arena's size is rounded up to whole pages, never more.
TEST(Copy_Arena, A_Take_Beyond_What_Is_Left_Is_Storage_Error_And_Takes_Nothing) {
  Copy_Arena arena(2 * kPage);
  ASSERT_EQ(arena.Size(), 2 * kPage);
  EXPECT_EQ(std::ssize(arena.Take(1024)), 1024);  // the first page
  EXPECT_THROW(arena.Take(1025), rendezvous::errors::Storage_Error);
  EXPECT_EQ(std::ssize(arena.Take(1024)), 1024);  // the second page, all that is left
  EXPECT_THROW(arena.Take(1), rendezvous::errors::Storage_Error);
  EXPECT_TRUE(arena.Take(0).empty());
  EXPECT_EQ(Copy_Arena(1).Size(), kPage);
}

// No mapping: an arena of 0 bytes, and one whose mapping the system refuses (more address space
// than a process has). Every take of a real is STORAGE_ERROR; an empty one takes nothing; the hint
// does nothing.
TEST(Copy_Arena, Without_A_Mapping_Every_Take_Is_Storage_Error) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {{"0 bytes", 0}, {"refused mapping", std::size_t{1} << 62}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy_Arena arena(c.bytes);
    EXPECT_EQ(arena.Data(), nullptr);
    EXPECT_EQ(arena.Size(), 0u);
    EXPECT_THROW(arena.Take(1), rendezvous::errors::Storage_Error);
    EXPECT_THROW(arena.Take(1 << 20), rendezvous::errors::Storage_Error);
    EXPECT_TRUE(arena.Take(0).empty());
    arena.Keep_Resident_Ahead(4096);
  }
}

// Workers that take at once, released together by a latch: every take that fits is
// made, the spans are disjoint and together fill the arena, and the rest are STORAGE_ERROR.
TEST(Copy_Arena, Concurrent_Takes_Are_Disjoint_And_Fill_The_Arena) {
  constexpr int kThreads = 8, kTakes_Each = 40;
  constexpr std::int64_t kReals = 1000;  // 4000 bytes, 4032 aligned
  constexpr std::size_t kFitting = 200;  // of the 320 takes
  Copy_Arena arena(Copy_Arena::Bytes_For(kFitting, kReals));
  ASSERT_EQ(arena.Size() / Copy_Arena::Bytes_For(1, kReals), kFitting);  // none more in the pages
  std::latch ready(kThreads);
  std::vector<std::vector<float*>> taken(kThreads);
  std::vector<int> refused(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.arrive_and_wait();
      for (int k = 0; k < kTakes_Each; ++k) {
        try {
          const std::span<float> s = arena.Take(kReals);
          std::fill(s.begin(), s.end(), static_cast<float>(t));  // a race here if spans overlap
          taken[t].push_back(s.data());
        } catch (const rendezvous::errors::Storage_Error&) {
          ++refused[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<float*> all;
  int refusals = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (float* p : taken[t]) EXPECT_EQ(p[kReals - 1], static_cast<float>(t));
    all.insert(all.end(), taken[t].begin(), taken[t].end());
    refusals += refused[t];
  }
  ASSERT_EQ(all.size(), kFitting);
  EXPECT_EQ(refusals, kThreads * kTakes_Each - static_cast<int>(kFitting));
  std::sort(all.begin(), all.end());
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(reinterpret_cast<unsigned char*>(all[k]) - arena.Data(),
              static_cast<std::ptrdiff_t>(k * Copy_Arena::Bytes_For(1, kReals)));
  }
}

// ---- Making resident ahead ----

constexpr std::size_t kPages = 256;
constexpr std::size_t kMin_Lead = Copy_Arena::kMin_Lead;
constexpr std::size_t kMax_Lead = Copy_Arena::kMax_Lead;

// A worker's copy: `count` reals taken from `arena` and written (resident).
std::span<float> Copy(Copy_Arena& arena, std::int64_t count) {
  const std::span<float> s = arena.Take(count);
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<float>(k);
  return s;
}

// The first kPages pages of `arena`, one character each: '#' resident, '.' not.
std::string Residency(const Copy_Arena& arena) {
  unsigned char resident[kPages] = {};
  EXPECT_EQ(mincore(const_cast<unsigned char*>(arena.Data()), kPages * kPage, resident), 0)
      << std::strerror(errno);
  std::string pages;
  for (std::size_t k = 0; k < kPages; ++k) pages += (resident[k] & 1) ? '#' : '.';
  return pages;
}

// No page of `arena` resident; its contents are lost (zero pages again).
void Drop_All(const Copy_Arena& arena) {
  madvise(const_cast<unsigned char*>(arena.Data()), kPages * kPage, MADV_DONTNEED);
}

// A fresh arena of kPages pages, none resident, where the kernel can make pages resident ahead.
class Fresh_Arena : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(arena_.Data(), nullptr);
#ifdef MADV_POPULATE_WRITE
    void* const last = const_cast<unsigned char*>(arena_.Data()) + (kPages - 1) * kPage;
    if (madvise(last, kPage, MADV_POPULATE_WRITE) == 0) {
      madvise(last, kPage, MADV_DONTNEED);  // resident no more
      return;
    }
#endif
    GTEST_SKIP() << "the system cannot make pages resident ahead (MADV_POPULATE_WRITE)";
  }

  std::span<float> Copy(std::int64_t count) {
    return kvoren::Copy(arena_, count);
  }
  std::string Residency() const {
    return kvoren::Residency(arena_);
  }
  void Drop_All() {
    kvoren::Drop_All(arena_);
  }

  Copy_Arena arena_{kPages * kPage};
};

std::size_t Page_Of(std::size_t byte) {
  return (byte + kPage - 1) / kPage;  // the pages that hold bytes [0, byte)
}

// The residency wanted after the first call, when the copies end at byte `end` and took `step`
// bytes: every page up to end + kMax_Lead steps resident, none beyond.
std::string Wanted(std::size_t end, std::size_t step) {
  const std::size_t resident = std::min(Page_Of(end + kMax_Lead * step), kPages);
  return std::string(resident, '#') + std::string(kPages - resident, '.');
}

struct Layout_Case {
  const char* name;
  std::int64_t length_1, length_2;
};

constexpr Layout_Case kLayouts[] = {
    {"two copies of 1000 reals", 1000, 1000},
    {"v_2 empty", 1000, 0},
    {"v_1 empty", 0, 1000},
    {"copies of 100 reals, less than a page together", 100, 100},
    // The largest order's rows: 23170 reals, 92736 bytes each with the alignment; the lead is
    // clipped at the arena's end.
    {"copies of 23170 reals", 23170, 23170},
};

TEST_F(Fresh_Arena, Makes_Resident_The_Storage_Of_The_Next_Copies_And_No_More) {
  for (const Layout_Case& c : kLayouts) {
    SCOPED_TRACE(c.name);
    Copy_Arena arena(kPages * kPage);  // nothing taken or claimed yet
    ASSERT_NE(arena.Data(), nullptr);
    ASSERT_EQ(kvoren::Residency(arena), std::string(kPages, '.'));
    kvoren::Copy(arena, c.length_1);
    kvoren::Copy(arena, c.length_2);
    const std::size_t step =
        Copy_Arena::Bytes_For(1, c.length_1) + Copy_Arena::Bytes_For(1, c.length_2);
    arena.Keep_Resident_Ahead(step);
    EXPECT_EQ(kvoren::Residency(arena), Wanted(step, step));
  }
}

TEST_F(Fresh_Arena, A_Step_Of_Nothing_Touches_Nothing) {
  arena_.Keep_Resident_Ahead(0);
  EXPECT_EQ(Residency(), std::string(kPages, '.'));
}

// Worker k's copies: 1000 reals each, taken one after another.
constexpr std::int64_t kWorker_Reals = 1000;
const std::size_t kWorker_Step = 2 * Copy_Arena::Bytes_For(1, kWorker_Reals);

// Each call from the second on finds the earlier claim: it makes resident only pages that no
// earlier call made resident, none while the lead is long enough, and after every call the
// storage of the next kMin_Lead workers' copies is resident. The pages are dropped after each
// call, so the residency seen is that call's alone.
TEST_F(Fresh_Arena, Successive_Workers_Make_Each_Page_Resident_Once_And_Keep_The_Lead) {
  std::string touched(kPages, '.');  // the pages some call made resident
  int calls_that_touched = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    SCOPED_TRACE("worker " + std::to_string(k));
    Copy(kWorker_Reals);
    Copy(kWorker_Reals);
    const std::string copies = Residency();  // the pages the copies' writes made resident
    arena_.Keep_Resident_Ahead(kWorker_Step);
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
    const std::size_t end = (k + 1) * kWorker_Step;
    for (std::size_t p = Page_Of(end); p < (end + kMin_Lead * kWorker_Step) / kPage; ++p)
      ASSERT_EQ(touched[p], '#') << "page " << p << " of the lead not resident";
    // And none beyond the farthest lead any call could have claimed.
    for (std::size_t p = Page_Of(end + kMax_Lead * kWorker_Step); p < kPages; ++p)
      ASSERT_EQ(now[p], '.') << "page " << p << " beyond the lead";
    Drop_All();
  }
  // Calls with enough lead make no system call: fewer calls touched pages than were made.
  EXPECT_LT(calls_that_touched, 16);
  EXPECT_GT(calls_that_touched, 1);
}

// Copies taken faster than the lead was kept (workers that have not called yet): the next call
// measures the lead from the taken end, not from its own copies, and leaves the storage below
// that end to the takers that write it.
TEST_F(Fresh_Arena, The_Lead_Is_Measured_From_The_Taken_End) {
  for (int k = 0; k < 3; ++k) arena_.Take(2 * kWorker_Reals);  // taken, not yet written
  const std::size_t taken = 3 * Copy_Arena::Bytes_For(1, 2 * kWorker_Reals);
  arena_.Keep_Resident_Ahead(kWorker_Step);
  const std::string got = Residency();
  EXPECT_EQ(got.substr(0, Page_Of(taken)), std::string(Page_Of(taken), '.'));
  const std::size_t to = Page_Of(taken + kMax_Lead * kWorker_Step);
  EXPECT_EQ(got.substr(Page_Of(taken), to - Page_Of(taken)), std::string(to - Page_Of(taken), '#'));
  EXPECT_EQ(got.substr(to), std::string(kPages - to, '.'));
}

// Workers that copy and call at once, released together by a latch: once all have
// returned, the storage up to the taken end plus the lead is resident (the copies' own pages by
// their writes), and none beyond the farthest claim.
TEST_F(Fresh_Arena, Concurrent_Workers_Leave_The_Lead_Resident) {
  constexpr std::size_t kWorkers = 12;
  std::latch ready(kWorkers);
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < kWorkers; ++k) {
    workers.emplace_back([&] {
      ready.arrive_and_wait();
      Copy(kWorker_Reals);
      Copy(kWorker_Reals);
      arena_.Keep_Resident_Ahead(kWorker_Step);
    });
  }
  for (std::thread& t : workers) t.join();
  const std::size_t last_end = kWorkers * kWorker_Step;
  const std::string got = Residency();
  const std::size_t must = (last_end + kMin_Lead * kWorker_Step) / kPage;
  EXPECT_EQ(got.substr(0, must), std::string(must, '#'));
  const std::size_t none_from = Page_Of(last_end + kMax_Lead * kWorker_Step);
  EXPECT_EQ(got.substr(none_from), std::string(kPages - none_from, '.'));
}

// The storage made resident may already be taken and written by the next worker: its bytes stay
// as they were, and the pages nobody wrote read as zero.
TEST_F(Fresh_Arena, Leaves_Every_Byte_As_It_Was) {
  const std::span<float> v_1 = Copy(kWorker_Reals);
  const std::span<float> v_2 = Copy(kWorker_Reals);
  const std::span<float> next = arena_.Take(kWorker_Reals);  // the next worker's, written now
  std::fill(next.begin(), next.end(), 5.0f);
  arena_.Keep_Resident_Ahead(kWorker_Step);
  ASSERT_EQ(Residency(), Wanted(3 * Copy_Arena::Bytes_For(1, kWorker_Reals), kWorker_Step));
  EXPECT_EQ(v_1[999], 999.0f);
  EXPECT_EQ(v_2[0], 0.0f);
  for (float e : next) ASSERT_EQ(e, 5.0f);
  const auto* bytes = arena_.Data();
  for (std::size_t k = 3 * Copy_Arena::Bytes_For(1, kWorker_Reals); k < 16 * kPage; ++k)
    ASSERT_EQ(bytes[k], 0) << "byte " << k;
}

}  // namespace
}  // namespace kvoren
