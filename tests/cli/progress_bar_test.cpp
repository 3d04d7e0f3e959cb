// The progress bar's one line: counts, rate and time left, never wider than
// the terminal.
#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <algorithm>

using picvert::FormatProgressBar;

TEST(ProgressBar, ShowsCountsRateAndTimeLeft) {
  const struct {
    int done, total;
    double seconds;
    int width;
    std::string expected;
  } cases[] = {
      {0, 40, 0.0, 60, "[............................] 0/40  -- files/s  --:-- left"},
      {10, 40, 2.5, 60, "[######.....................] 10/40  4.0 files/s  0:08 left"},
      {40, 40, 8.0, 60, "[###########################] 40/40  5.0 files/s  0:00 left"},
      {1, 10000, 1.0, 50, "[............] 1/10000  1.0 files/s  2:46:39 left"},
      // Too narrow for a bar: the counts alone, still one column short of the edge.
      {3, 9, 1.0, 20, "3/9"},
      {3, 9, 1.0, 3, "3/"},
  };
  for (const auto& c : cases) {
    const std::string line = FormatProgressBar(c.done, c.total, c.seconds, c.width);
    EXPECT_LT(static_cast<int>(line.size()), c.width) << line;
    EXPECT_EQ(line, c.expected);
  }
}

TEST(ProgressBar, FillFollowsTheShareDone) {
  for (int done = 0; done <= 7; ++done) {
    const std::string line = FormatProgressBar(done, 7, 1.0, 80);
    const size_t end = line.find(']');
    ASSERT_NE(end, std::string::npos);
    const long filled = std::count(line.begin(), line.begin() + static_cast<long>(end), '#');
    EXPECT_EQ(filled, static_cast<long>(end - 1) * done / 7) << line;
  }
}
