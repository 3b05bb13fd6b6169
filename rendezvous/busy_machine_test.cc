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
// Also: the spin policy's verdicts on given gaps of a spinner, and a spin that the policy forbids
// looks at its condition once and spins not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "rendezvous/internal/spin_policy.h"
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
  using ECHO = Tasking::Entry<1, Counter_Params, Echo_Server>;
  int Rounds;
  explicit Echo_Server(int rounds) : Rounds(rounds) {}
  void Body() {
    for (int i = 0; i < Rounds; ++i) Tasking::Accept<ECHO>([](Counter_Params& p) { ++p.Value; });
  }
};

// A worker of a sweep: takes a value, then hands back its double.
struct Sweep_Worker {
  static constexpr int Num_Entries = 2;
  using PUT = Tasking::Entry<1, Counter_Params, Sweep_Worker>;
  using GET = Tasking::Entry<2, Counter_Params, Sweep_Worker>;
  void Body() {
    int value = 0;
    Tasking::Accept<PUT>([&](Counter_Params& p) { value = p.Value; });
    value *= 2;
    Tasking::Accept<GET>([&](Counter_Params& p) { p.Value = value; });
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
  Spin_Policy::Testing_Reset();  // no hold left from an earlier test: the layer finds the load

  const long before = g_yields.load();
  {
    Tasking::Master_Scope master;
    Tasking::Task<Echo_Server> server(master, "ECHO", kPing_Pongs);
    Counter_Params p;
    for (int i = 0; i < kPing_Pongs; ++i) Tasking::Call<Echo_Server::ECHO>(server, p);
    EXPECT_EQ(p.Value, kPing_Pongs);
  }
  {
    Tasking::Master_Scope master;
    Tasking::Task_Array<Sweep_Worker> workers(master, kSweep_Workers, "WORKER");
    for (int i = 0; i < kSweep_Workers; ++i) {
      Counter_Params p{i};
      Tasking::Call_In_Order<Sweep_Worker::PUT>(workers, i, p);
    }
    for (int i = 0; i < kSweep_Workers; ++i) {
      Counter_Params p;
      Tasking::Call_In_Order<Sweep_Worker::GET>(workers, i, p);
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
  void TearDown() override { Spin_Policy::Testing_Reset(); }
};

// A gap of a whole slice between a spinner's looks is a sign and starts a hold; a shorter one (the
// layer's own tasks switching each other out) is none.
TEST_F(Spin_Policy_Samples, SliceLongGapIsASignShorterIsNone) {
  Spin_Policy::Testing_Reset();
  const std::int64_t now = Spin_Policy::Now_Ns();
  EXPECT_FALSE(Spin_Policy::Note_Preempted(now, Spin_Policy::kPreempted_Ns + 1));
  EXPECT_FALSE(Spin_Policy::Note_Preempted(now, Spin_Policy::kSlice_Ns - 1)) << "under a slice";
  EXPECT_EQ(Spin_Policy::Testing_Hold_End_Ns(), 0);
  EXPECT_TRUE(Spin_Policy::Note_Preempted(now, Spin_Policy::kSlice_Ns)) << "a whole slice";
  EXPECT_EQ(Spin_Policy::Testing_Hold_End_Ns(), now + Spin_Policy::kHold_Ns);
  EXPECT_FALSE(Spin_Policy::May_Spin());
}

// A later sign moves the hold's end on; an earlier one, or a short gap, leaves it as it was.
TEST_F(Spin_Policy_Samples, LaterSignExtendsTheHold) {
  Spin_Policy::Testing_Reset();
  const std::int64_t now = Spin_Policy::Now_Ns();
  ASSERT_TRUE(Spin_Policy::Note_Preempted(now, Spin_Policy::kSlice_Ns));
  EXPECT_TRUE(Spin_Policy::Note_Preempted(now - 1000, 2 * Spin_Policy::kSlice_Ns));
  EXPECT_EQ(Spin_Policy::Testing_Hold_End_Ns(), now + Spin_Policy::kHold_Ns) << "an earlier sign";
  EXPECT_TRUE(Spin_Policy::Note_Preempted(now + 5000, Spin_Policy::kPreempted_Ns + 1));
  EXPECT_EQ(Spin_Policy::Testing_Hold_End_Ns(), now + Spin_Policy::kHold_Ns) << "a short gap";
  EXPECT_TRUE(Spin_Policy::Note_Preempted(now + 5000, Spin_Policy::kSlice_Ns));
  EXPECT_EQ(Spin_Policy::Testing_Hold_End_Ns(), now + 5000 + Spin_Policy::kHold_Ns);
}

// While the machine counts as contended no spin starts: a timed spin looks at its condition once
// and returns, and the monitor's and waiter's spins are refused.
TEST_F(Spin_Policy_Samples, ContendedMachineRefusesSpins) {
  Spin_Policy::Testing_Hold_Forever();
  EXPECT_TRUE(Spin_Policy::Contended());
  EXPECT_FALSE(Spin_Policy::May_Spin());
  int looks = 0;
  const bool got = Spin_Policy::Timed_Spin(
      [&] {
        ++looks;
        return false;
      },
      /*budget_ns=*/10'000'000'000);
  EXPECT_FALSE(got);
  EXPECT_EQ(looks, 1);
  Spin_Policy::Testing_Reset();
  EXPECT_FALSE(Spin_Policy::Contended());
}

}  // namespace
