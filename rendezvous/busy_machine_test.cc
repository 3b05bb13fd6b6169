// The tasking layer on a machine whose CPUs other programs hold: no wait gives its CPU away.
//
// A yield on a CPU that another program wants hands that program a whole time slice, so a layer
// that yields in its waits runs many times slower beside busy neighbours than alone. Here one
// busy-looping child process per CPU holds the machine while tasks make a fixed number of
// rendezvous (a ping-pong with a server, and calls that sweep over an array of workers, in both
// of the matrix program's rounds); the test counts the sched_yield calls made meanwhile. This
// test program's own sched_yield comes first in symbol resolution, so it sees every yield the
// layer makes. No assertion depends on time: the count is bounded, whatever the timing.
//
// Also: the spin policy's verdicts on given samples of the machine and given gaps of a spinner,
// and a spin that the policy forbids looks at its condition once and spins not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "rendezvous/internal/spin_policy.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/tasking.h"

namespace {
std::atomic<long> g_yields{0};
}  // namespace

extern "C" int sched_yield() noexcept {
  g_yields.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_sched_yield));
}

namespace {

// One busy-looping child per CPU of the machine, started at construction (each has begun its
// loop when the constructor returns) and killed at destruction.
class Busy_Machine {
 public:
  Busy_Machine() {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cpus; ++i) {
      int ready[2];
      if (pipe(ready) != 0) break;
      const pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      close(ready[1]);
      char byte;
      if (pid > 0 && read(ready[0], &byte, 1) == 1) children_.push_back(pid);
      close(ready[0]);
    }
  }
  ~Busy_Machine() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  std::size_t Size() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

struct Counter_Params {
  int Value = 0;
};

// A server that answers `rounds` calls, each with the value it was sent plus one.
struct Echo_Server {
  static constexpr int Num_Entries = 1;
  using ECHO = rendezvous::Tasking::Entry<1, Counter_Params, Echo_Server>;
  int Rounds;
  explicit Echo_Server(int rounds) : Rounds(rounds) {}
  void Body() {
    for (int i = 0; i < Rounds; ++i)
      rendezvous::Tasking::Accept<ECHO>([](Counter_Params& p) { ++p.Value; });
  }
};

// A worker of a sweep: takes a value, then hands back its double.
struct Sweep_Worker {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Counter_Params, Sweep_Worker>;
  using GET = rendezvous::Tasking::Entry<2, Counter_Params, Sweep_Worker>;
  void Body() {
    int value = 0;
    rendezvous::Tasking::Accept<PUT>([&](Counter_Params& p) { value = p.Value; });
    value *= 2;
    rendezvous::Tasking::Accept<GET>([&](Counter_Params& p) { p.Value = value; });
  }
};

constexpr int kPing_Pongs = 2000;
constexpr int kSweep_Workers = 256;
// Well below one yield per rendezvous: a layer that yields at the end of a rendezvous or in its
// spins makes hundreds here.
constexpr long kYield_Bound = (kPing_Pongs + 2 * kSweep_Workers) / 20;

TEST(Busy_Machine, RendezvousMakeAlmostNoYields) {
  Busy_Machine busy;
  ASSERT_GT(busy.Size(), 0u);
  rendezvous::Spin_Policy::Testing_Reset();  // the next sleep looks at the machine as it is now

  const long before = g_yields.load();
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<Echo_Server> server(master, "ECHO", kPing_Pongs);
    Counter_Params p;
    for (int i = 0; i < kPing_Pongs; ++i) rendezvous::Tasking::Call<Echo_Server::ECHO>(server, p);
    EXPECT_EQ(p.Value, kPing_Pongs);
  }
  {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<Sweep_Worker> workers(master, kSweep_Workers, "WORKER");
    // Each call announces the worker the reach further on, as the matrix program does.
    const int reach = rendezvous::Tasking::Coming_Reach();
    const auto announce = [&](int i) {
      if (reach > 0 && i + reach < workers.size()) rendezvous::Tasking::Coming(workers[i + reach]);
    };
    for (int i = 0; i < kSweep_Workers; ++i) {
      Counter_Params p{i};
      announce(i);
      rendezvous::Tasking::Call<Sweep_Worker::PUT>(workers[i], p);
    }
    for (int i = 0; i < kSweep_Workers; ++i) {
      Counter_Params p;
      announce(i);
      rendezvous::Tasking::Call<Sweep_Worker::GET>(workers[i], p);
      EXPECT_EQ(p.Value, 2 * i);
    }
  }
  const long yields = g_yields.load() - before;
  EXPECT_LT(yields, kYield_Bound) << yields << " yields over " << kPing_Pongs + 2 * kSweep_Workers
                                  << " rendezvous";
}

// The counter above sees a yield made from this program.
TEST(Busy_Machine, YieldCounterSeesYields) {
  const long before = g_yields.load();
  sched_yield();
  EXPECT_EQ(g_yields.load() - before, 1);
}

class Spin_Policy_Samples : public ::testing::Test {
 protected:
  void TearDown() override { rendezvous::Spin_Policy::Testing_Reset(); }
};

// Other programs' runnable threads (the machine's count less this process's own) against the
// machine's CPUs.
TEST_F(Spin_Policy_Samples, OthersFillingTheCpusAreASign) {
  const int cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int own = rendezvous::Spin_Policy::Runnable_Tasks();
  rendezvous::Spin_Policy::Testing_Reset();
  EXPECT_FALSE(rendezvous::Spin_Policy::Testing_Sample(own + cpus - 1)) << "one CPU left free";
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), 0);
  const std::int64_t before = rendezvous::Spin_Policy::Now_Ns();
  EXPECT_TRUE(rendezvous::Spin_Policy::Testing_Sample(own + cpus)) << "every CPU wanted by others";
  EXPECT_GE(rendezvous::Spin_Policy::Testing_Hold_End_Ns(),
            before + rendezvous::Spin_Policy::kSample_Hold_Ns);
}

// A free sample right after a sign leaves its hold as it was.
TEST_F(Spin_Policy_Samples, FreeSampleKeepsTheHold) {
  const int cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int own = rendezvous::Spin_Policy::Runnable_Tasks();
  rendezvous::Spin_Policy::Testing_Reset();
  ASSERT_TRUE(rendezvous::Spin_Policy::Testing_Sample(own + 2 * cpus));
  const std::int64_t hold = rendezvous::Spin_Policy::Testing_Hold_End_Ns();
  EXPECT_FALSE(rendezvous::Spin_Policy::Testing_Sample(own));
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), hold);
}

// A gap of a whole slice between a spinner's looks is a sign and starts a hold; a shorter one (the
// layer's own tasks switching each other out) is none.
TEST_F(Spin_Policy_Samples, SliceLongGapIsASignShorterIsNone) {
  rendezvous::Spin_Policy::Testing_Reset();
  const std::int64_t now = rendezvous::Spin_Policy::Now_Ns();
  EXPECT_FALSE(
      rendezvous::Spin_Policy::Note_Preempted(now, rendezvous::Spin_Policy::kPreempted_Ns + 1));
  EXPECT_FALSE(rendezvous::Spin_Policy::Note_Preempted(now, rendezvous::Spin_Policy::kSlice_Ns - 1))
      << "under a slice";
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), 0);
  EXPECT_TRUE(rendezvous::Spin_Policy::Note_Preempted(now, rendezvous::Spin_Policy::kSlice_Ns))
      << "a whole slice";
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(),
            now + rendezvous::Spin_Policy::kHold_Ns);
  EXPECT_FALSE(rendezvous::Spin_Policy::May_Spin());
}

// A sign during a hold, or within its length after its end, doubles the next hold (up to a
// bound); one later starts again from the first length; a short gap leaves the hold as it was.
TEST_F(Spin_Policy_Samples, LastingContentionDoublesTheHold) {
  using rendezvous::Spin_Policy::kHold_Ns;
  rendezvous::Spin_Policy::Testing_Reset();
  const std::int64_t t = rendezvous::Spin_Policy::Now_Ns();
  ASSERT_TRUE(rendezvous::Spin_Policy::Note_Preempted(t, rendezvous::Spin_Policy::kSlice_Ns));
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), t + kHold_Ns);
  EXPECT_TRUE(rendezvous::Spin_Policy::Note_Preempted(t + 5000,
                                                      rendezvous::Spin_Policy::kPreempted_Ns + 1));
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), t + kHold_Ns) << "a short gap";
  // During the hold: 2 x; just after its end: 4 x; ...; never above the bound.
  rendezvous::Spin_Policy::Note_Preempted(t + 5000, rendezvous::Spin_Policy::kSlice_Ns);
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), t + 5000 + 2 * kHold_Ns)
      << "during the hold";
  std::int64_t end = rendezvous::Spin_Policy::Testing_Hold_End_Ns();
  rendezvous::Spin_Policy::Note_Preempted(end + 1, rendezvous::Spin_Policy::kSlice_Ns);
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), end + 1 + 4 * kHold_Ns)
      << "just after its end";
  for (int i = 0; i < 10; ++i) {
    end = rendezvous::Spin_Policy::Testing_Hold_End_Ns();
    rendezvous::Spin_Policy::Note_Preempted(end + 1, rendezvous::Spin_Policy::kSlice_Ns);
  }
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns() - end - 1,
            rendezvous::Spin_Policy::kMax_Hold_Ns);
  // Long after the last hold's end (more than its length): the first length again.
  end = rendezvous::Spin_Policy::Testing_Hold_End_Ns();
  const std::int64_t later = end + rendezvous::Spin_Policy::kMax_Hold_Ns + 1;
  rendezvous::Spin_Policy::Note_Preempted(later, rendezvous::Spin_Policy::kSlice_Ns);
  EXPECT_EQ(rendezvous::Spin_Policy::Testing_Hold_End_Ns(), later + kHold_Ns);
}

// While the machine counts as contended no spin starts: a timed spin looks at its condition once
// and returns, and the monitor's and waiter's spins are refused.
TEST_F(Spin_Policy_Samples, ContendedMachineRefusesSpins) {
  rendezvous::Spin_Policy::Testing_Hold_Forever();
  EXPECT_TRUE(rendezvous::Spin_Policy::Contended());
  EXPECT_FALSE(rendezvous::Spin_Policy::May_Spin());
  int looks = 0;
  const bool got = rendezvous::Spin_Policy::Timed_Spin(
      [&] {
        ++looks;
        return false;
      },
      /*budget_ns=*/10'000'000'000);
  EXPECT_FALSE(got);
  EXPECT_EQ(looks, 1);
  rendezvous::Spin_Policy::Testing_Reset();
  EXPECT_FALSE(rendezvous::Spin_Policy::Contended());
}

}  // namespace
