/*
 * Tests RunBatchConversion against a RecordingView that stands in for the window. The view
 * supplies the folder text and the entry names. It collects the log lines, progress texts, message
 * boxes, the selected index and each change of the running flag. Each test writes bitmaps into a
 * fresh temporary folder, runs a batch, then checks what the view recorded and what landed on
 * disk. The JPEG unit is initialized and finalized around every test. The last tests cover
 * OutputNameFor and ScanForBitmapFiles on their own.
 */
#include "app/batch/batch_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/batch/folder_scan.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/streams.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::IsJpeg;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;
using picvert::testing::WriteBmp;

namespace {

// Every one of the width * height pixels gets the same colour, so the defaults give twelve pixels
// of 0x336699.
std::vector<uint8_t> SmallBmp(uint32_t colour = 0x336699, int32_t width = 4, int32_t height = 3) {
  BmpSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pixels.assign(static_cast<size_t>(width * height), colour);
  return WriteBmp(spec);
}

// Folder and name are joined with no separator added, exactly as the run's failure line joins
// them.
std::string Failure(const std::string& folder, const std::string& name) {
  return "转换：" + folder + name + "发生错误，可能该文件不是正确的位图文件。";
}


class BatchRun : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
  TempDir dir;
  RecordingView view;
};

}  // namespace

// With no entries only the message box appears: no log line, no progress and no running toggle, so
// no run begins.
TEST_F(BatchRun, EmptyListShowsTheMessageAndWritesNothing) {
  view.folder = dir.Path();
  RunBatchConversion(view);
  EXPECT_EQ(view.messages, std::vector<std::string>{"没有选择需要转换的文件！"});
  EXPECT_TRUE(view.log.empty());
  EXPECT_TRUE(view.progress.empty());
  EXPECT_TRUE(view.running.empty());
}

TEST_F(BatchRun, FailedFileGetsItsLineAndTheRunGoesOn) {
  dir.Write("a.bmp", SmallBmp());
  // These sixteen bytes are not a bitmap header, so b.bmp fails while a.bmp and c.bmp on either
  // side still convert.
  dir.Write("b.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p', 0, 0, 0, 0, 0, 0, 0});
  dir.Write("c.bmp", SmallBmp(0xFF0000));
  view.folder = dir.Path();
  view.entries = {"a.bmp", "b.bmp", "c.bmp"};
  // The window's messages run while its controls are shielded, never after
  // they come back: a start pressed then would begin a run inside this one.
  size_t pumpsAfterTheEnd = 0;
  // A pump is counted only once the last recorded running state is false, that is after the
  // controls were restored.
  view.onPump = [&](RecordingView& v) { pumpsAfterTheEnd += !v.running.empty() && !v.running.back(); };

  // The returned count is the number of failed files, here b.bmp alone.
  EXPECT_EQ(RunBatchConversion(view), 1);
  EXPECT_EQ(pumpsAfterTheEnd, 0u);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "b.bmp"), "批量转换结束！"}));
  // Progress counts every listed file, including the failed one, as "done/total".
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  // The selection is left on the last entry handled, index 2.
  EXPECT_EQ(view.selected, 2);
  EXPECT_TRUE(IsJpeg(dir.Read("a.JPG")));
  EXPECT_TRUE(IsJpeg(dir.Read("c.JPG")));
  EXPECT_FALSE(dir.Exists("b.JPG"));
  EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(BatchRun, OutputNameKeepsTheStemAndEndsInJPG) {
  EXPECT_EQ(OutputNameFor("photo.bmp"), "photo.JPG");
  EXPECT_EQ(OutputNameFor("PHOTO.BMP"), "PHOTO.JPG");
  // A name that is only "bmp" yields "JPG", with an empty stem kept as it is.
  EXPECT_EQ(OutputNameFor("bmp"), "JPG");
  EXPECT_EQ(OutputNameFor("照片.bmp"), "照片.JPG");

  dir.Write("PHOTO.BMP", SmallBmp());
  view.folder = dir.Path();
  view.entries = {"PHOTO.BMP"};
  RunBatchConversion(view);
  EXPECT_TRUE(IsJpeg(dir.Read("PHOTO.JPG")));
}

TEST_F(BatchRun, ExistingOutputIsOverwrittenAndASecondRunAppends) {
  dir.Write("a.bmp", SmallBmp());
  // A 100000-byte file already sits at the output path; the smaller result shows it was replaced,
  // not written over in place.
  dir.Write("a.JPG", std::vector<uint8_t>(100000, 0x55));
  view.folder = dir.Path();
  view.entries = {"a.bmp"};
  RunBatchConversion(view);
  auto first = dir.Read("a.JPG");
  EXPECT_TRUE(IsJpeg(first));
  EXPECT_LT(first.size(), 100000u);

  RunBatchConversion(view);
  // A second run writes the same bytes again. Its log lines are appended after the first run's,
  // not cleared.
  EXPECT_EQ(dir.Read("a.JPG"), first);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！", "开始转换!", "批量转换结束！"}));
}

TEST_F(BatchRun, LockedSourceFailsAndTheRunGoesOn) {
  dir.Write("a.bmp", SmallBmp());
  dir.Write("b.bmp", SmallBmp());
  // This exclusive handle stays open for the whole run, so a.bmp cannot be read and fails; the
  // handle is released when the test ends.
  TFileStream writer(dir.File("a.bmp"), TFileMode::fmOpenOrCreateExclusive);
  view.folder = dir.Path();
  view.entries = {"a.bmp", "b.bmp"};
  RunBatchConversion(view);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "a.bmp"), "批量转换结束！"}));
  EXPECT_TRUE(IsJpeg(dir.Read("b.JPG")));
}

TEST_F(BatchRun, PictureWithoutPixelsFailsAndLeavesNoFile) {
  dir.Write("empty.bmp", {});
  dir.Write("kept.bmp", {});
  // kept.JPG is still three bytes after the run, so a failed conversion leaves an existing output
  // untouched.
  dir.Write("kept.JPG", {1, 2, 3});
  view.folder = dir.Path();
  view.entries = {"empty.bmp", "kept.bmp"};
  RunBatchConversion(view);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "empty.bmp"),
                                                Failure(dir.Path(), "kept.bmp"), "批量转换结束！"}));
  EXPECT_FALSE(dir.Exists("empty.JPG"));
  EXPECT_EQ(dir.Read("kept.JPG"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(BatchRun, OneRowPictureConverts) {
  // A picture seven pixels wide and one row high.
  dir.Write("row.bmp", SmallBmp(0x00FF00, 7, 1));
  view.folder = dir.Path();
  view.entries = {"row.bmp"};
  EXPECT_EQ(RunBatchConversion(view), 0);
  EXPECT_TRUE(IsJpeg(dir.Read("row.JPG")));
}

TEST_F(BatchRun, TypedFolderWithoutSeparatorStillJoinsPaths) {
  dir.Write("a.bmp", SmallBmp());
  std::string folder = dir.Path();
  // Dropping the trailing separator checks that the run still joins folder and name into a usable
  // path.
  folder.pop_back();
  view.folder = folder;
  view.entries = {"a.bmp", "missing.bmp"};
  RunBatchConversion(view);
  EXPECT_TRUE(IsJpeg(dir.Read("a.JPG")));
  // The log joins folder text and name as they stand.
  EXPECT_EQ(view.log[1], Failure(folder, "missing.bmp"));
}

TEST_F(BatchRun, ListShrinkingDuringTheRunIsNeverReadPastItsEnd) {
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) dir.Write(n, SmallBmp());
  view.folder = dir.Path();
  view.entries = {"a.bmp", "b.bmp", "c.bmp"};
  view.onPump = [](RecordingView& v) { v.entries.resize(1); };
  // One job, so after the first pump the list has already shrunk to one entry.
  RunBatchConversion(view, 1);
  // Files read ahead before the shrink may convert, but none is reported.
  EXPECT_EQ(view.progress, std::vector<std::string>{"1/3"});  // counted before the pump shrank it
  EXPECT_EQ(view.log.back(), "批量转换结束！");
}

TEST(FolderScan, ListsBitmapFilesOnlyInNaturalOrder) {
  TempDir dir;
  // Only the names matter to the scan, so the files are left empty. The .jpg file and the x.bmp
  // folder are left out.
  for (const char* name : {"p10.bmp", "A.BMP", "p2.bmp", ".hidden.bmp", "b.jpg"}) dir.Write(name, {});
  std::filesystem::create_directory(dir.File("x.bmp"));
  // A link counts as what it points to; a dangling one is a file whose run says why it fails.
  std::filesystem::create_directory_symlink(dir.File("x.bmp"), dir.File("folder-link.bmp"));
  std::filesystem::create_symlink(dir.File("A.BMP"), dir.File("file-link.bmp"));
  std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling.bmp"));
  std::vector<std::string> names;
  ScanForBitmapFiles(dir.Path(), [&](const std::string& n) { names.push_back(n); });
  // Digit runs compare by value, so p2.bmp comes before p10.bmp. The upper-case extension of A.BMP
  // still counts as a bitmap.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.bmp", "A.BMP", "dangling.bmp", "file-link.bmp", "p2.bmp",
                                             "p10.bmp"}));
}
