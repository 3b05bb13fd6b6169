// Cpu_Count: how many of this process's threads may run at once, for the spin decisions.
//
// The count is the smaller of two numbers:
//   - the CPUs of the process's affinity mask. That is the mask of its main thread (the thread
//     group leader: the mask that `taskset -p PID` reads and sets, and that a cpuset cgroup sets
//     on every thread), not the mask of whichever thread asks, so that a task that pins its own
//     thread to one CPU does not make every wait of the process count as on one CPU;
//   - the CPU quota of the process's cgroup or of any cgroup above it, where one is set (cgroup
//     v2 `cpu.max`, cgroup v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`), rounded up: a quota
//     of 1.5 CPUs per period still lets two threads run at once for part of each period.
// The count is kept: Usable() is one relaxed load. Maybe_Recount() counts again once the last
// count is kRecount_Period_Ns old, so that a changed mask (taskset -p, a container's cpuset
// resized) or a changed quota is seen within that period by a process whose tasks wait.
//
// Threads: every function may be called from any thread at any time; none waits for another
// thread and none allocates. A recount is one sched_getaffinity and a few open, read and close
// calls on small files (the cgroup's place from /proc/self/cgroup, then its quota files). Where
// /proc or the cgroup files cannot be read, the quota counts as unset and the mask alone counts.
// Memory ordering: relaxed throughout: the count steers only how long waits spin, never what
// they return.
#ifndef RENDEZVOUS_INTERNAL_CPU_COUNT_H_
#define RENDEZVOUS_INTERNAL_CPU_COUNT_H_

#include <cstdint>
#include <string_view>

namespace rendezvous::Cpu_Count {

// The kept count (at least 1); the first call counts.
int Usable() noexcept;

// Counts again if the kept count is older than kRecount_Period_Ns at `now_ns` (a monotonic
// clock reading); at most one thread counts at a time, the others return at once.
void Maybe_Recount(std::int64_t now_ns) noexcept;
// Counts again now, whatever the count's age; returns the new count.
int Recount() noexcept;

constexpr std::int64_t kRecount_Period_Ns = 100'000'000;  // 100 ms

// The parts of a count, each usable alone.

// The CPUs of the process's affinity mask (at least 1).
int Mask_Cpus() noexcept;

// Where the cgroup hierarchies are mounted. Either may be null (that hierarchy is not looked at).
struct Cgroup_Places {
  const char* V2_Root = nullptr;      // the unified hierarchy (cpu.max)
  const char* V1_Cpu_Root = nullptr;  // the v1 hierarchy of the cpu controller
};
// The places on this system: /sys/fs/cgroup (or /sys/fs/cgroup/unified beside v1 hierarchies)
// and /sys/fs/cgroup/cpu (or cpu,cpuacct), as found.
Cgroup_Places System_Places() noexcept;

// The smallest CPU quota, rounded up, set on the cgroups named in `self_cgroup` (the text of
// /proc/self/cgroup: lines "0::/path" for v2, "N:cpu,cpuacct:/path" for v1) or on any of their
// ancestors under `places`; 0 when none is set. A level whose files are missing or unreadable
// sets none: a container may see its own cgroup as the root while /proc/self/cgroup names the
// host's path.
int Quota_Cpus(const Cgroup_Places& places, std::string_view self_cgroup) noexcept;

// The CPUs of a v2 `cpu.max` text ("max 100000", "150000 100000"), of a v1 quota and period
// ("-1" or "150000", "100000"): rounded up, 0 when no quota is set or the text is not one.
int Cpu_Max_Cpus(std::string_view cpu_max) noexcept;
int Cfs_Cpus(std::string_view quota_us, std::string_view period_us) noexcept;

// The count from its parts: the mask's CPUs, bounded by a quota where one is set (> 0).
constexpr int Combine(int mask_cpus, int quota_cpus) noexcept {
  const int mask = mask_cpus < 1 ? 1 : mask_cpus;
  return quota_cpus > 0 && quota_cpus < mask ? quota_cpus : mask;
}

}  // namespace rendezvous::Cpu_Count

#endif  // RENDEZVOUS_INTERNAL_CPU_COUNT_H_
