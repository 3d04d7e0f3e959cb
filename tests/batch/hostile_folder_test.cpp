// The batch run over a folder of hostile files: every file either converts or
// fails cleanly with its log line, and the whole folder takes little time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "jpeg/jpeg_image.h"
#include "platform/pixels/pixel_services.h"
#include "tests/batch/recording_view.h"
#include "tests/support/hostile_folder.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::HostileFileMustFail;
using picvert::testing::IsJpeg;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;
using picvert::testing::WriteHostileFolder;

TEST(HostileFolder, EveryFileConvertsOrFailsWithItsLine) {
  InitializeJpegUnit();
  TempDir dir;
  WriteHostileFolder(dir.Path());
  RecordingView view;
  view.folder = dir.Path();
  ScanForBitmapFiles(dir.Path(), [&](const std::string& name) { view.entries.push_back(name); });
  std::sort(view.entries.begin(), view.entries.end());
  ASSERT_GT(view.entries.size(), 500u);
  const size_t objects = LiveObjectCount();

  const auto start = std::chrono::steady_clock::now();
  const int failed = RunBatchConversion(view);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Far below the test's timeout even under the sanitizers: no file may make the run crawl.
#ifdef __SANITIZE_THREAD__
  constexpr double kSecondsAllowed = 600;  // the thread checker slows every memory access many times over
#else
  constexpr double kSecondsAllowed = 60;
#endif
  EXPECT_LT(seconds, kSecondsAllowed);

  ASSERT_GE(view.log.size(), 2u);
  EXPECT_EQ(view.log.front(), "开始转换!");
  EXPECT_EQ(view.log.back(), "批量转换结束！");
  EXPECT_EQ(view.progress.size(), view.entries.size());
  EXPECT_TRUE(view.messages.empty());
  const std::set<std::string> failures(view.log.begin() + 1, view.log.end() - 1);
  EXPECT_EQ(failures.size(), view.log.size() - 2) << "a failure logged twice";
  EXPECT_EQ(failed, static_cast<int>(failures.size()));

  int converted = 0;
  for (const std::string& name : view.entries) {
    const bool logged = failures.count("转换：" + dir.Path() + name + "发生错误，可能该文件不是正确的位图文件。") == 1;
    const std::string output = OutputNameFor(name);
    if (logged) {
      EXPECT_FALSE(dir.Exists(output)) << name << " failed but left " << output;
    } else {
      ++converted;
      EXPECT_FALSE(HostileFileMustFail(name)) << name << " converted";
      EXPECT_TRUE(dir.Exists(output) && IsJpeg(dir.Read(output))) << name << " converted without a JPEG file";
    }
  }
  EXPECT_EQ(converted + failed, static_cast<int>(view.entries.size()));
  // Failures leave no image or palette behind.
  EXPECT_EQ(LiveObjectCount(), objects);
  FinalizeJpegUnit();
}
