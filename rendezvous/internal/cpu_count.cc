#include "rendezvous/internal/cpu_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace rendezvous::Cpu_Count {
namespace {

// Relaxed (see the header): the count steers only spins.
std::atomic<int> g_count{0};                   // 0: not counted yet
std::atomic<std::int64_t> g_next_count_ns{0};  // when Maybe_Recount counts again

constexpr std::size_t kPath_Size = 4096;

// Reads the whole of a small file into `text` (at most size - 1 bytes); returns its length, or
// -1 when it cannot be opened or read.
long Read_Small(const char* path, char* text, std::size_t size) noexcept {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = read(fd, text + length, size - 1 - length);
    if (n < 0) {
      length = 0;
      break;
    }
    if (n == 0 || (length += static_cast<std::size_t>(n)) == size - 1) break;
  }
  close(fd);
  if (length == 0) return -1;
  text[length] = '\0';
  return static_cast<long>(length);
}

std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// A decimal number, the whole of `text`; false when it is none or too long to be a quota.
bool Parse_Count(std::string_view text, long long* value) noexcept {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = negative ? -n : n;
  return true;
}

// ceil(quota / period) CPUs, at least 1; 0 when the quota is unset (negative) or either is not
// a count.
int Quota_Over_Period(long long quota, long long period) noexcept {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1'000'000 ? 1'000'000 : static_cast<int>(cpus);
}

// The kind of hierarchy a line of /proc/self/cgroup names.
enum class Hierarchy_Enum { None, V2, V1_Cpu };

// "0::/path" is the unified hierarchy; "N:a,b:/path" a v1 one, of the cpu controller when "cpu"
// is one of its comma-separated names.
Hierarchy_Enum Line_Hierarchy(std::string_view line, std::string_view* path) noexcept {
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos) return Hierarchy_Enum::None;
  const std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return Hierarchy_Enum::None;
  *path = line.substr(second + 1);
  if (path->empty() || path->front() != '/') return Hierarchy_Enum::None;
  std::string_view controllers = line.substr(first + 1, second - first - 1);
  if (controllers.empty())
    return line.substr(0, first) == "0" ? Hierarchy_Enum::V2 : Hierarchy_Enum::None;
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") return Hierarchy_Enum::V1_Cpu;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return Hierarchy_Enum::None;
}

// The quota set on `root` + `path` or on any directory between it and `root` (the smallest;
// 0: none).
int Walk_Quota(const char* root, std::string_view path, Hierarchy_Enum kind) noexcept {
  char dir[kPath_Size];
  const std::size_t root_length = std::strlen(root);
  if (root_length + path.size() + 32 > sizeof dir) return 0;
  std::memcpy(dir, root, root_length);
  std::memcpy(dir + root_length, path.data(), path.size());
  std::size_t length = root_length + path.size();
  while (length > root_length && dir[length - 1] == '/') --length;  // "/" names the root
  int smallest = 0;
  for (;;) {
    char file[kPath_Size];
    char text[128];
    char period[128];
    int cpus = 0;
    std::memcpy(file, dir, length);
    if (kind == Hierarchy_Enum::V2) {
      std::strcpy(file + length, "/cpu.max");
      if (Read_Small(file, text, sizeof text) > 0) cpus = Cpu_Max_Cpus(text);
    } else {
      std::strcpy(file + length, "/cpu.cfs_quota_us");
      if (Read_Small(file, text, sizeof text) > 0) {
        std::strcpy(file + length, "/cpu.cfs_period_us");
        if (Read_Small(file, period, sizeof period) > 0) cpus = Cfs_Cpus(text, period);
      }
    }
    if (cpus > 0 && (smallest == 0 || cpus < smallest)) smallest = cpus;
    if (length <= root_length) return smallest;
    while (length > root_length && dir[length - 1] != '/') --length;  // up one level
    if (length > root_length) --length;
  }
}

bool Exists(const char* path) noexcept {
  return access(path, F_OK) == 0;
}

}  // namespace

int Cpu_Max_Cpus(std::string_view cpu_max) noexcept {
  cpu_max = Trim(cpu_max);
  const std::size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return 0;
  long long quota = 0;
  long long period = 0;
  if (!Parse_Count(cpu_max.substr(0, blank), &quota)) return 0;  // "max" among others
  if (!Parse_Count(cpu_max.substr(blank + 1), &period)) return 0;
  return Quota_Over_Period(quota, period);
}

int Cfs_Cpus(std::string_view quota_us, std::string_view period_us) noexcept {
  long long quota = 0;
  long long period = 0;
  if (!Parse_Count(quota_us, &quota) || !Parse_Count(period_us, &period)) return 0;
  return Quota_Over_Period(quota, period);
}

int Quota_Cpus(const Cgroup_Places& places, std::string_view self_cgroup) noexcept {
  int smallest = 0;
  while (!self_cgroup.empty()) {
    const std::size_t end = self_cgroup.find('\n');
    const std::string_view line = self_cgroup.substr(0, end);
    self_cgroup.remove_prefix(end == std::string_view::npos ? self_cgroup.size() : end + 1);
    std::string_view path;
    const Hierarchy_Enum kind = Line_Hierarchy(line, &path);
    const char* root = kind == Hierarchy_Enum::V2       ? places.V2_Root
                       : kind == Hierarchy_Enum::V1_Cpu ? places.V1_Cpu_Root
                                                        : nullptr;
    if (root == nullptr) continue;
    const int cpus = Walk_Quota(root, path, kind);
    if (cpus > 0 && (smallest == 0 || cpus < smallest)) smallest = cpus;
  }
  return smallest;
}

Cgroup_Places System_Places() noexcept {
  Cgroup_Places places;
  if (Exists("/sys/fs/cgroup/cgroup.controllers")) {
    places.V2_Root = "/sys/fs/cgroup";
  } else if (Exists("/sys/fs/cgroup/unified/cgroup.controllers")) {
    places.V2_Root = "/sys/fs/cgroup/unified";
  }
  if (Exists("/sys/fs/cgroup/cpu/cpu.cfs_period_us")) {
    places.V1_Cpu_Root = "/sys/fs/cgroup/cpu";
  } else if (Exists("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us")) {
    places.V1_Cpu_Root = "/sys/fs/cgroup/cpu,cpuacct";
  }
  return places;
}

// The main thread's mask (getpid() names the thread group leader); the caller's own when the
// leader's cannot be read (it has ended, say).
int Mask_Cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(getpid(), sizeof set, &set) == 0 ||
      sched_getaffinity(0, sizeof set, &set) == 0) {
    const int cpus = CPU_COUNT(&set);
    return cpus < 1 ? 1 : cpus;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(online);
}

int Recount() noexcept {
  char self_cgroup[kPath_Size];
  int quota = 0;
  if (Read_Small("/proc/self/cgroup", self_cgroup, sizeof self_cgroup) > 0) {
    quota = Quota_Cpus(System_Places(), self_cgroup);
  }
  const int count = Combine(Mask_Cpus(), quota);
  g_count.store(count, std::memory_order_relaxed);
  return count;
}

int Usable() noexcept {
  const int count = g_count.load(std::memory_order_relaxed);
  return count > 0 ? count : Recount();
}

// One counter at a time: the thread whose compare-and-swap moves the due time on.
void Maybe_Recount(std::int64_t now_ns) noexcept {
  std::int64_t due = g_next_count_ns.load(std::memory_order_relaxed);
  if (now_ns < due || !g_next_count_ns.compare_exchange_strong(due, now_ns + kRecount_Period_Ns,
                                                               std::memory_order_relaxed)) {
    return;
  }
  Recount();
}

}  // namespace rendezvous::Cpu_Count
