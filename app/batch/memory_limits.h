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

// Under an address-space limit, makes every thread that starts from now on
// allocate from the process's one heap: the C library would otherwise give
// each its own, and the 64 MiB of address space such a heap reserves at
// once (whenever the system happens to place it where the library wants)
// can leave too little under the limit for a single picture. True when
// threads share the heap, so that none of them reserves one.
bool ShareOneHeapUnderAddressLimit();

// What the memory control groups named in `processGroups` (the text of
// /proc/self/cgroup) leave under `groupRoot`, for the tightest of the group
// and its ancestors; both hierarchies' files are understood.
uint64_t ControlGroupMemoryLeft(const std::string& processGroups, const std::string& groupRoot);

}  // namespace picvert
