#pragma once
// How much more memory the process may take before the system refuses it:
// its own limits and those of its control group, not only the machine's.
#include <cstdint>
#include <string>

namespace picvert {

inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// The least of what the address-space and data limits leave beside what the
// process maps now, and of what its memory control group leaves; `threads`
// working threads each may still reserve a heap of their own.
// kNoMemoryLimit when nothing limits the process.
uint64_t MemoryLeftUnderLimits(int threads);

// What the memory control groups named in `processGroups` (the text of
// /proc/self/cgroup) leave under `groupRoot`, for the tightest of the group
// and its ancestors; both hierarchies' files are understood.
uint64_t ControlGroupMemoryLeft(const std::string& processGroups, const std::string& groupRoot);

}  // namespace picvert
