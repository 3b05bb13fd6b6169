// Entry calls, simple accepts and selective accepts allocate nothing: the call record is in the
// caller's frame, an error to raise is stored inline, and queues are intrusive lists. Counted
// with a replaced global operator new, on every thread, while the rendezvous run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "rendezvous/tasking.h"

// The sanitizers bring their own allocator, which a replaced operator new would bypass.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNTING_ALLOCATIONS 0
#else
#define COUNTING_ALLOCATIONS 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

#if COUNTING_ALLOCATIONS
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace {

using rendezvous::Tasking::Entry;

struct Params {
  int x;
};

struct Server {
  static constexpr int Num_Entries = 2;
  using SIMPLE = Entry<1, Params, Server>;
  using SELECTED = Entry<2, Params, Server>;
  void Body() {
    for (;;) {
      rendezvous::Tasking::Accept<SIMPLE>([](Params& p) { p.x += 1; });
      rendezvous::Tasking::Selective_Accept select(3);
      select.Open<SIMPLE>(0);
      select.Open<SELECTED>(1);
      select.Or_Terminate();
      try {
        switch (select.Wait()) {
          case 0:
            select.Body<SIMPLE>([](Params& p) { p.x += 10; });
            break;
          case 1:
            select.Body<SELECTED>([](Params& p) {
              if (p.x < 0) throw rendezvous::errors::Constraint_Error("negative");
              p.x += 100;
            });
            break;
        }
      } catch (const rendezvous::errors::Constraint_Error&) {
        // raised again here after the caller got it; the server goes on
      }
    }
  }
};

TEST(NoAllocation, EntryCallsAndAcceptsAllocateNothing) {
  if (!COUNTING_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Server> server(master, "SERVER");
  g_allocations = 0;
  g_counting = true;
  int errors_seen = 0;
  for (int i = 0; i < 1000; ++i) {
    Params p{i};
    rendezvous::Tasking::Call<Server::SIMPLE>(server, p);
    p.x = (i % 10 == 0) ? -1 : i;
    try {
      rendezvous::Tasking::Call<Server::SELECTED>(server, p);
    } catch (const rendezvous::errors::Constraint_Error&) {
      ++errors_seen;  // the error travels inline in the call record
    }
  }
  g_counting = false;
  EXPECT_EQ(errors_seen, 100);
  EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Callable(&server.Object()));
  master.Stop_Waiting_Dependents();  // it waits at its simple accept, which is not terminable
  EXPECT_EQ(g_allocations.load(), 0);
}

TEST(NoAllocation, TimedAndConditionalCallsAllocateNothing) {
  if (!COUNTING_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<Server> server(master, "SERVER");
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const auto past = std::chrono::steady_clock::now();
  g_allocations = 0;
  g_counting = true;
  int withdrawn = 0;
  for (int i = 0; i < 1000; ++i) {
    Params p{i};
    EXPECT_TRUE(rendezvous::Tasking::Call_Until<Server::SIMPLE>(server, p, far));
    p.x = i;
    rendezvous::Tasking::Call<Server::SELECTED>(server, p);
    // The server is back at its simple accept, where SELECTED is not open: withdrawn.
    withdrawn += !rendezvous::Tasking::Call_Until<Server::SELECTED>(server, p, past);
    EXPECT_FALSE(rendezvous::Tasking::Call_If_Waiting<Server::SELECTED>(server, p));
  }
  g_counting = false;
  EXPECT_EQ(withdrawn, 1000);
  master.Stop_Waiting_Dependents();
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
