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
#include "platform/pixel_services.h"
#include "tests/support/hostile_folder.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::HostileFileMustFail;
using picvert::testing::TempDir;
using picvert::testing::WriteHostileFolder;

namespace {

class LoggingView : public TBatchView {
public:
  std::string folder;
  std::vector<std::string> entries, log;
  int progressCount = 0;

  std::string FolderText() override { return folder; }
  int EntryCount() override { return static_cast<int>(entries.size()); }
  std::string Entry(int i) override { return entries.at(static_cast<size_t>(i)); }
  void AppendLog(const std::string& line) override { log.push_back(line); }
  void SetProgressText(const std::string&) override { ++progressCount; }
  void SelectEntry(int) override {}
  void ProcessMessages() override {}
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << "unexpected message: " << text; }
  void SetRunning(bool) override {}
  bool StopRequested() override { return false; }
};

bool IsJpeg(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
         bytes.back() == 0xD9;
}

}  // namespace

TEST(HostileFolder, EveryFileConvertsOrFailsWithItsLine) {
  InitializeJpegUnit();
  TempDir dir;
  WriteHostileFolder(dir.Path());
  LoggingView view;
  view.folder = dir.Path();
  ScanForBitmapFiles(dir.Path(), [&](const std::string& name) { view.entries.push_back(name); });
  std::sort(view.entries.begin(), view.entries.end());
  ASSERT_GT(view.entries.size(), 500u);
  const size_t objects = LiveObjectCount();

  const auto start = std::chrono::steady_clock::now();
  const int failed = RunBatchConversion(view);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Far below the test's timeout even under the sanitizers: no file may make the run crawl.
  EXPECT_LT(seconds, 60.0);

  ASSERT_GE(view.log.size(), 2u);
  EXPECT_EQ(view.log.front(), SRunStarted);
  EXPECT_EQ(view.log.back(), SRunFinished);
  EXPECT_EQ(view.progressCount, static_cast<int>(view.entries.size()));
  const std::set<std::string> failures(view.log.begin() + 1, view.log.end() - 1);
  EXPECT_EQ(failures.size(), view.log.size() - 2) << "a failure logged twice";
  EXPECT_EQ(failed, static_cast<int>(failures.size()));

  int converted = 0;
  for (const std::string& name : view.entries) {
    const bool logged = failures.count(SFailurePrefix + dir.Path() + name + SFailureSuffix) == 1;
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
