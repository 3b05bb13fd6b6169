// Cpu_Count: the quota texts, the cgroup walk over given quota files, and the mask of the process
// as opposed to the mask of the thread that asks.
#include "rendezvous/internal/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct Text_Case {
  const char* Text;
  int Want;
};

TEST(Cpu_Count_Texts, CpuMax) {
  constexpr Text_Case kCases[] = {
      // no quota
      {"max 100000\n", 0},
      {"max", 0},
      // whole and partial CPUs (a part counts as one)
      {"100000 100000\n", 1},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"50000 100000\n", 1},
      {"1 1000000", 1},
      {"400000 100000", 4},
      // not a quota
      {"", 0},
      {"100000", 0},
      {"abc 100000", 0},
      {"100000 0", 0},
      {"100000 x", 0},
  };
  for (const Text_Case& c : kCases) {
    EXPECT_EQ(rendezvous::Cpu_Count::Cpu_Max_Cpus(c.Text), c.Want)
        << "Cpu_Max_Cpus(\"" << c.Text << "\")";
  }
}

TEST(Cpu_Count_Texts, CfsQuotaAndPeriod) {
  struct Case {
    const char* Quota;
    const char* Period;
    int Want;
  };
  constexpr Case kCases[] = {
      {"-1\n", "100000\n", 0},      // no quota
      {"100000\n", "100000\n", 1},  //
      {"250000\n", "100000\n", 3},  // 2.5 CPUs
      {"20000", "100000", 1},       // a fifth of one
      {"0", "100000", 0},           // not a quota the kernel takes
      {"100000", "", 0},           {"", "100000", 0}, {"12x", "100000", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rendezvous::Cpu_Count::Cfs_Cpus(c.Quota, c.Period), c.Want)
        << "Cfs_Cpus(\"" << c.Quota << "\", \"" << c.Period << "\")";
  }
}

TEST(Cpu_Count_Texts, CombineBoundsTheMaskByAQuota) {
  constexpr struct {
    int Mask, Quota, Want;
  } kCases[] = {{8, 0, 8}, {8, 2, 2}, {2, 8, 2}, {1, 1, 1}, {0, 0, 1}, {4, -1, 4}};
  for (const auto& c : kCases) {
    EXPECT_EQ(rendezvous::Cpu_Count::Combine(c.Mask, c.Quota), c.Want)
        << "Combine(" << c.Mask << ", " << c.Quota << ")";
  }
}

// A cgroup tree of its own in a temporary directory: a v2 root and a v1 cpu root, with quota
// files written where a case puts them.
class Cgroup_Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (std::filesystem::temp_directory_path() / "cpu_count_XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    base_ = base;
    v2_ = (base_ / "v2").string();
    v1_ = (base_ / "v1").string();
    std::filesystem::create_directories(v2_);
    std::filesystem::create_directories(v1_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Writes `text` to `root`/`dir`/`name`, making the directories.
  void Write(const std::string& root, const std::string& dir, const char* name, const char* text) {
    const std::filesystem::path path = std::filesystem::path(root) / dir;
    std::filesystem::create_directories(path);
    std::ofstream(path / name) << text;
  }
  void Cpu_Max(const std::string& dir, const char* text) { Write(v2_, dir, "cpu.max", text); }
  void Cfs(const std::string& dir, const char* quota) {
    Write(v1_, dir, "cpu.cfs_quota_us", quota);
    Write(v1_, dir, "cpu.cfs_period_us", "100000\n");
  }
  int Quota(const char* self_cgroup) const {
    return rendezvous::Cpu_Count::Quota_Cpus({v2_.c_str(), v1_.c_str()}, self_cgroup);
  }

  std::filesystem::path base_;
  std::string v2_;
  std::string v1_;
};

TEST_F(Cgroup_Tree, NoQuotaFilesMeanNoQuota) {
  EXPECT_EQ(Quota("0::/a/b\n"), 0);
  EXPECT_EQ(Quota("3:cpu,cpuacct:/a\n"), 0);
  EXPECT_EQ(Quota(""), 0);
  Cpu_Max("", "max 100000\n");
  Cpu_Max("a", "max 100000\n");
  EXPECT_EQ(Quota("0::/a\n"), 0);
}

// The smallest quota on the way from the process's cgroup up to the root counts.
TEST_F(Cgroup_Tree, V2SmallestQuotaOnThePathToTheRoot) {
  Cpu_Max("", "max 100000\n");
  Cpu_Max("a", "300000 100000\n");
  Cpu_Max("a/b", "max 100000\n");
  EXPECT_EQ(Quota("0::/a/b\n"), 3) << "a parent's quota";
  Cpu_Max("a/b", "150000 100000\n");
  EXPECT_EQ(Quota("0::/a/b\n"), 2) << "the leaf's, smaller";
  EXPECT_EQ(Quota("0::/a\n"), 3) << "a sibling's quota is not on the path";
  Cpu_Max("", "100000 100000\n");
  EXPECT_EQ(Quota("0::/a/b\n"), 1) << "the root's, smallest";
}

// A container may see its own cgroup as the root of the hierarchy while /proc/self/cgroup names
// the host's path: the levels that do not exist set nothing, the root still does.
TEST_F(Cgroup_Tree, PathMissingBelowTheRootStillSeesTheRoot) {
  Cpu_Max("", "200000 100000\n");
  EXPECT_EQ(Quota("0::/system.slice/docker-1234.scope\n"), 2);
  Cpu_Max("", "max 100000\n");
  EXPECT_EQ(Quota("0::/system.slice/docker-1234.scope\n"), 0);
}

TEST_F(Cgroup_Tree, V1CpuControllerOnly) {
  Cfs("", "-1\n");
  Cfs("job", "50000\n");
  EXPECT_EQ(Quota("4:cpu,cpuacct:/job\n"), 1);
  EXPECT_EQ(Quota("4:cpuacct,cpu:/job\n"), 1);
  EXPECT_EQ(Quota("4:cpu:/job\n"), 1);
  EXPECT_EQ(Quota("4:cpuacct:/job\n"), 0) << "not the cpu controller";
  EXPECT_EQ(Quota("4:cpuset:/job\n"), 0) << "not the cpu controller";
}

// Hybrid hierarchies: the lines of /proc/self/cgroup each name their own; the smaller quota
// counts.
TEST_F(Cgroup_Tree, BothHierarchiesTheSmallerCounts) {
  Cfs("j", "400000\n");
  Cpu_Max("k", "200000 100000\n");
  const char* self = "9:name=systemd:/\n4:memory:/x\n2:cpu,cpuacct:/j\n0::/k\n";
  EXPECT_EQ(Quota(self), 2);
  Cfs("j", "100000\n");
  EXPECT_EQ(Quota(self), 1);
  EXPECT_EQ(rendezvous::Cpu_Count::Quota_Cpus({nullptr, v1_.c_str()}, "0::/k\n"), 0)
      << "a hierarchy without a place is not looked at";
}

// The first CPU of the calling thread's mask, or -1.
int First_Cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return -1;
}

bool Pin_Self(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The main thread's mask, saved at construction and put back at destruction.
class Main_Mask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gettid(), getpid()) << "the tests run on the main thread";
    CPU_ZERO(&saved_);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    if (CPU_COUNT(&saved_) < 2) GTEST_SKIP() << "needs a mask of two CPUs or more";
  }
  void TearDown() override {
    if (CPU_COUNT(&saved_) >= 2) {
      EXPECT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0);
    }
    rendezvous::Cpu_Count::Recount();
  }
  cpu_set_t saved_;
};

// A thread that pins itself, and then counts, counts the process's CPUs, not its own one.
TEST_F(Main_Mask, PinningAnotherThreadDoesNotChangeTheCount) {
  const int before = rendezvous::Cpu_Count::Mask_Cpus();
  EXPECT_EQ(before, CPU_COUNT(&saved_));
  int seen_by_pinned = 0;
  bool pinned = false;
  std::thread other([&] {
    pinned = Pin_Self(First_Cpu());
    seen_by_pinned = rendezvous::Cpu_Count::Mask_Cpus();
  });
  other.join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(seen_by_pinned, before);
  EXPECT_EQ(rendezvous::Cpu_Count::Mask_Cpus(), before);
}

// The process's mask narrowed (as taskset -p does) is seen by the next count, and by the next
// due recount, not by one within the period; widened again, likewise.
TEST_F(Main_Mask, ChangedMaskIsSeenAtTheNextRecount) {
  const int before = rendezvous::Cpu_Count::Recount();
  EXPECT_LE(before, CPU_COUNT(&saved_));
  ASSERT_TRUE(Pin_Self(First_Cpu()));
  EXPECT_EQ(rendezvous::Cpu_Count::Mask_Cpus(), 1);
  EXPECT_EQ(rendezvous::Cpu_Count::Usable(), before) << "kept until counted again";

  // A clock far past anything a wait of this program reads.
  const std::int64_t t = std::int64_t{1} << 62;
  rendezvous::Cpu_Count::Maybe_Recount(t);
  EXPECT_EQ(rendezvous::Cpu_Count::Usable(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0);
  rendezvous::Cpu_Count::Maybe_Recount(t + rendezvous::Cpu_Count::kRecount_Period_Ns - 1);
  EXPECT_EQ(rendezvous::Cpu_Count::Usable(), 1) << "within the period";
  rendezvous::Cpu_Count::Maybe_Recount(t + rendezvous::Cpu_Count::kRecount_Period_Ns);
  EXPECT_EQ(rendezvous::Cpu_Count::Usable(), before);
}

}  // namespace
