// Two runs of the real program over one folder at the same time: every
// output is there, whole, holding its picture, and no temporary file stays
// behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <set>

#include "tests/batch/batch_program.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

int ExitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each picture different, and large enough that the two runs overlap.
BmpSpec Picture(int i) {
  BmpSpec spec;
  spec.width = 400 + 16 * i;
  spec.height = 300 - 8 * i;
  for (int32_t y = 0; y < spec.height; ++y)
    for (int32_t x = 0; x < spec.width; ++x)
      spec.pixels.push_back(static_cast<uint32_t>((x / 2 + 40 * i) % 256) << 16 |
                            static_cast<uint32_t>((y / 2) % 256) << 8 | static_cast<uint32_t>((x + y) / 4 % 256));
  return spec;
}

}  // namespace

TEST(TwoRuns, OverOneFolderAtOnceLeaveEveryOutputWholeAndNothingElse) {
  constexpr int kFiles = 8;
  TempDir dir;
  std::set<std::string> expectedNames;
  std::vector<BmpSpec> specs;
  for (int i = 0; i < kFiles; ++i) {
    specs.push_back(Picture(i));
    dir.Write(NumberedName("p", i, ".bmp"), WriteBmp(specs.back()));
    expectedNames.insert(NumberedName("p", i, ".bmp"));
    expectedNames.insert(NumberedName("p", i, ".JPG"));
  }
  // The first round makes new outputs, the later ones replace them.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t first = StartBatchProgram(dir.Path());
    const pid_t second = StartBatchProgram(dir.Path());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // A file the other run is writing at that moment fails here with its
    // line (exit status 1); the other run's output stands.
    const int firstStatus = ExitStatus(first), secondStatus = ExitStatus(second);
    EXPECT_TRUE(firstStatus == 0 || firstStatus == 1) << firstStatus;
    EXPECT_TRUE(secondStatus == 0 || secondStatus == 1) << secondStatus;

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, expectedNames);
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(DifferenceFromModel(dir.Read(NumberedName("p", i, ".JPG")), specs[static_cast<size_t>(i)]), "") << i;
  }
}
