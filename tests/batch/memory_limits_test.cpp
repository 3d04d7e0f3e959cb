// What a control group leaves, read from a group tree made here in both
// hierarchies' forms: the tightest of the group and its ancestors, less the
// memory that can't be given back.
#include "app/batch/memory_limits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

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
