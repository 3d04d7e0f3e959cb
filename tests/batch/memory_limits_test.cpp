// What a control group leaves, read from a group tree made here in both
// hierarchies' forms: the tightest of the group and its ancestors, less the
// memory that can't be given back; and the heaps the pool's workers take
// under an address-space limit.
#include "app/batch/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/batch/conversion_pool.h"
#include "platform/system/folder_handle.h"
#include "tests/support/temp_dir.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace picvert;
using picvert::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void WriteText(const TempDir& root, const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(root.File(path)).parent_path());
  root.Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

TEST(ControlGroupMemory, TheTightestGroupOnThePathCountsLessWhatCantBeGivenBack) {
  TempDir root;
  // Unified hierarchy: the parent limits, the group itself does not.
  WriteText(root, "run/memory.max", "1000000\n");
  WriteText(root, "run/memory.current", "600000\n");
  WriteText(root, "run/memory.stat", "anon 400000\nfile 200000\ninactive_file 150000\n");
  WriteText(root, "run/job/memory.max", "max\n");
  WriteText(root, "run/job/memory.current", "300000\n");
  // Per-controller hierarchy.
  WriteText(root, "memory/box/memory.limit_in_bytes", "2000000\n");
  WriteText(root, "memory/box/memory.usage_in_bytes", "1500000\n");
  WriteText(root, "memory/box/memory.stat", "cache 100\ntotal_inactive_file 500000\n");
  WriteText(root, "memory/memory.limit_in_bytes", "9223372036854771712\n");
  WriteText(root, "memory/memory.usage_in_bytes", "5000000\n");
  const std::string base = root.File("");

  struct Case {
    const char* groups;
    uint64_t left;
  } cases[] = {
      {"0::/run/job\n", 1000000 - (600000 - 150000)},
      {"4:memory:/box\n0::/\n", 2000000 - (1500000 - 500000)},
      {"7:cpu,memory:/box\n0::/run/job\n", 1000000 - (600000 - 150000)},
      {"4:memory:/\n0::/\n", 9223372036854771712ull - 5000000},
      {"0::/elsewhere\n3:cpuset:/box\n", kNoMemoryLimit},
      {"", kNoMemoryLimit},
  };
  for (const Case& c : cases) EXPECT_EQ(ControlGroupMemoryLeft(c.groups, base), c.left) << c.groups;
}

TEST(ControlGroupMemory, AGroupThatHoldsMoreThanItsLimitLeavesNothing) {
  TempDir root;
  WriteText(root, "g/memory.max", "1000\n");
  WriteText(root, "g/memory.current", "5000\n");
  EXPECT_EQ(ControlGroupMemoryLeft("0::/g\n", root.File("")), 0u);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)

namespace {

// The C library's heaps, as its own report lists them.
int HeapCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* report = ::open_memstream(&text, &size);
  if (report == nullptr) return -1;
  ::malloc_info(0, report);
  std::fclose(report);
  int heaps = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
  std::free(text);
  return heaps;
}

// Workers that allocate under a limit with room for a heap each, in a process
// of their own: a heap reserved by any earlier test's threads would be reused.
void RunWorkersUnderAddressLimitAndExitWithHeapCount() {
  uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE)) + (uint64_t{1} << 30);
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::perror("setrlimit");
    std::_Exit(2);
  }
  {
    TPoolSettings settings;
    settings.Workers = 2;
    settings.MemoryBudget = 1;  // one at a time: no measurement needed
    settings.Convert = [](const TConversionTask&, std::string*) {
      return std::make_unique<std::vector<char>>(1000)->size() == 1000;
    };
    TConversionPool pool(std::move(settings));
    // No file is read: the conversion is the test's own.
    const auto handle = std::make_shared<const TFolderHandle>("/");
    for (int i = 0; i < 4; ++i) pool.Submit({i, handle, "none.bmp", "none.JPG", nullptr});
    for (int i = 0; i < 4; ++i)
      while (pool.TakeResult(i, std::chrono::milliseconds(100)).Outcome == TFileOutcome::Pending) {
      }
  }
  const int heaps = HeapCount();
  std::fprintf(stderr, "heaps: %d\n", heaps);
  std::_Exit(heaps == 1 ? 0 : 1);
}

}  // namespace

// Each heap a thread takes reserves 64 MiB of address space at once: under a
// tight limit that can leave too little for a single picture.
TEST(ThreadHeaps, WorkersUnderAnAddressSpaceLimitShareTheProcesssHeap) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no heaps of earlier tests
  EXPECT_EXIT(RunWorkersUnderAddressLimitAndExitWithHeapCount(), ::testing::ExitedWithCode(0), "heaps: 1");
  GTEST_FLAG_SET(death_test_style, style);
}

#endif
