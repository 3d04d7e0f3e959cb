#include "app/batch/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace picvert {

namespace {

// Each thread that allocates may get a heap of its own from the C library,
// which reserves this much address space at once, up to eight per core.
constexpr uint64_t kThreadHeapReserve = uint64_t{64} << 20;
// What the run's own thread and the libraries may still take.
constexpr uint64_t kMargin = uint64_t{16} << 20;
// The pixel services keep the mappings of two deleted stores of up to 64 MiB
// each for the next pictures; they hold address space between files.
constexpr uint64_t kSpareStores = uint64_t{128} << 20;

uint64_t Left(uint64_t limit, uint64_t used) { return limit > used ? limit - used : 0; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's first number, or kNoMemoryLimit for "max", a missing file or anything else.
uint64_t ReadNumber(const std::string& path) {
  std::ifstream in(path);
  uint64_t value;
  return in >> value ? value : kNoMemoryLimit;
}

// The value of one "name value" line of a memory.stat file; 0 when missing.
uint64_t StatValue(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string key;
  uint64_t value;
  while (in >> key >> value)
    if (key == name) return value;
  return 0;
}

// What one group leaves: its limit less what it holds that can't be given
// back (the page cache of files not in use can).
uint64_t GroupLeft(const std::string& dir, bool unified) {
  const uint64_t limit = ReadNumber(dir + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
  if (limit == kNoMemoryLimit) return kNoMemoryLimit;
  const uint64_t usage = ReadNumber(dir + (unified ? "/memory.current" : "/memory.usage_in_bytes"));
  if (usage == kNoMemoryLimit) return kNoMemoryLimit;
  const uint64_t reclaimable = StatValue(dir + "/memory.stat", unified ? "inactive_file" : "total_inactive_file");
  return Left(limit, usage - std::min(usage, reclaimable));
}

// The tightest of the group at `path` under `root` and of its ancestors.
uint64_t GroupAndAncestorsLeft(const std::string& root, std::string path, bool unified) {
  uint64_t left = kNoMemoryLimit;
  for (;;) {
    left = std::min(left, GroupLeft(root + path, unified));
    const size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) return left;
    path.erase(slash);
  }
}

// The bytes of the process's mappings and of its data (statm counts pages).
void ProcessSizes(uint64_t& mapped, uint64_t& data) {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident, shared, text, lib, dataPages = 0;
  in >> size >> resident >> shared >> text >> lib >> dataPages;
  const long page = ::sysconf(_SC_PAGE_SIZE);
  mapped = size * static_cast<uint64_t>(page > 0 ? page : 4096);
  data = dataPages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

uint64_t ResourceLeft(int resource, uint64_t used, uint64_t reserve) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
  return Left(static_cast<uint64_t>(limit.rlim_cur), used + reserve);
}

}  // namespace

uint64_t ControlGroupMemoryLeft(const std::string& processGroups, const std::string& groupRoot) {
  uint64_t left = kNoMemoryLimit;
  std::istringstream lines(processGroups);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path == "/") path.clear();
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      left = std::min(left, GroupAndAncestorsLeft(groupRoot, path, true));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      left = std::min(left, GroupAndAncestorsLeft(groupRoot + "/memory", path, false));
    }
  }
  return left;
}

bool ShareOneHeapUnderAddressLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
#if defined(__GLIBC__)
  return ::mallopt(M_ARENA_MAX, 1) == 1;
#else
  return false;
#endif
}

uint64_t MemoryLeftUnderLimits(int threads) {
  uint64_t mapped = 0, data = 0;
  ProcessSizes(mapped, data);
  const uint64_t heaps = static_cast<uint64_t>(std::min<int64_t>(
      std::max(threads, 0), int64_t{8} * std::max(1u, std::thread::hardware_concurrency())));
  const uint64_t reserve = heaps * kThreadHeapReserve + kSpareStores + kMargin;
  const uint64_t group = ControlGroupMemoryLeft(ReadText("/proc/self/cgroup"), "/sys/fs/cgroup");
  return std::min({ResourceLeft(RLIMIT_AS, mapped, reserve), ResourceLeft(RLIMIT_DATA, data, reserve),
                   group == kNoMemoryLimit ? kNoMemoryLimit : Left(group, kSpareStores + kMargin)});
}

}  // namespace picvert
