// Both parkers through the same cases: a word that already differs, a deadline already passed,
// a deadline that ends a sleep, a wake that ends one sleep and a wake that ends many. A sleeper
// is woken only once /proc shows its thread asleep (where /proc is there), so that the wake, not
// the word's change before the sleep, is what ends it.
#include "rendezvous/internal/parker.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rendezvous::Parker_Pkg::Condvar_Parker;
using rendezvous::Parker_Pkg::Futex_Parker;

// Whether the thread `tid` of this process sleeps (state S); true when /proc cannot say.
bool Thread_Asleep(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');  // the name may hold spaces and parentheses
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'S';
}

// Yields until every thread of `tids` has published its id and sleeps.
void Wait_Until_Asleep(const std::vector<std::atomic<long>>& tids) {
  for (const auto& tid : tids) {
    long id;
    while ((id = tid.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    while (!Thread_Asleep(id)) std::this_thread::yield();
  }
}

long This_Thread_Id() {
  return static_cast<long>(syscall(SYS_gettid));
}

template <class P>
class Parker_Test : public ::testing::Test {
 protected:
  P parker_;
  std::atomic<std::uint32_t> word_{0};
};

using Backends = ::testing::Types<Futex_Parker, Condvar_Parker>;
TYPED_TEST_SUITE(Parker_Test, Backends);

TYPED_TEST(Parker_Test, AWordThatDiffersReturnsAtOnce) {
  this->word_.store(1);
  this->parker_.Park(this->word_, 0);
  EXPECT_FALSE(this->parker_.Park_Until(this->word_, 0, Clock::now() + std::chrono::hours(1)));
}

TYPED_TEST(Parker_Test, ADeadlineAlreadyPassedReturnsTrueAtOnce) {
  EXPECT_TRUE(this->parker_.Park_Until(this->word_, 0, Clock::now() - std::chrono::seconds(1)));
  EXPECT_TRUE(this->parker_.Park_Until(this->word_, 0, Clock::now()));
}

// Nobody wakes the sleeper: only the deadline ends the wait, and never before it.
TYPED_TEST(Parker_Test, TheDeadlineEndsASleep) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(20);
  int rounds = 0;
  while (!this->parker_.Park_Until(this->word_, 0, deadline)) {
    ASSERT_LT(++rounds, 1000) << "a wait that nobody ends keeps returning before its deadline";
  }
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_EQ(this->word_.load(), 0u);
}

// The sleeper is asleep before the word changes: only the wake can end its sleep. With a far
// deadline, Park_Until then reports the deadline not passed.
TYPED_TEST(Parker_Test, AWakeEndsASleep) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "Park_Until" : "Park");
    this->word_.store(0);
    std::vector<std::atomic<long>> tid(1);
    bool passed = true;
    std::thread sleeper([&] {
      tid[0].store(This_Thread_Id(), std::memory_order_release);
      const auto deadline = Clock::now() + std::chrono::hours(1);
      while (this->word_.load(std::memory_order_acquire) == 0) {
        if (timed) {
          passed = this->parker_.Park_Until(this->word_, 0, deadline);
        } else {
          this->parker_.Park(this->word_, 0);
        }
      }
    });
    Wait_Until_Asleep(tid);
    this->word_.store(1, std::memory_order_release);
    this->parker_.Wake_One(this->word_);
    sleeper.join();
    if (timed) {
      EXPECT_FALSE(passed);
    }
  }
}

// Every sleeper is asleep before the word changes; one Wake_All ends every sleep.
TYPED_TEST(Parker_Test, WakeAllEndsEverySleep) {
  constexpr int kSleepers = 4;
  std::vector<std::atomic<long>> tids(kSleepers);
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kSleepers; ++i) {
    sleepers.emplace_back([&, i] {
      tids[i].store(This_Thread_Id(), std::memory_order_release);
      while (this->word_.load(std::memory_order_acquire) == 0) this->parker_.Park(this->word_, 0);
    });
  }
  Wait_Until_Asleep(tids);
  this->word_.store(1, std::memory_order_release);
  this->parker_.Wake_All(this->word_);
  for (auto& t : sleepers) t.join();
}

}  // namespace
