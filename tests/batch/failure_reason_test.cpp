// Why a file failed: the converter hands out the error's own message and the
// run passes it, with the file's path, to the view.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;

namespace {

class ReasonView : public RecordingView {
public:
  std::vector<std::pair<std::string, std::string>> failures;
  void FileFailed(const std::string& path, const std::string& reason) override { failures.emplace_back(path, reason); }
};

class FailureReason : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
};

}  // namespace

TEST_F(FailureReason, EachFailedFileComesWithTheErrorsOwnMessage) {
  TempDir dir;
  picvert::testing::BmpSpec good;
  good.width = 2, good.height = 2, good.pixels.assign(4, 0x102030);
  dir.Write("good.bmp", picvert::testing::WriteBmp(good));
  dir.Write("junk.bmp", std::vector<uint8_t>(100, 'j'));
  dir.Write("short.bmp", {'B', 'M', 0});
  dir.Write("empty.bmp", {});
  std::filesystem::create_directory(dir.File("taken.JPG"));
  dir.Write("taken.bmp", picvert::testing::WriteBmp(good));

  ReasonView view;
  view.folder = dir.Path();
  view.entries = {"good.bmp", "junk.bmp", "short.bmp", "missing.bmp", "empty.bmp", "taken.bmp"};
  EXPECT_EQ(RunBatchConversion(view), 5);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {dir.Path() + "junk.bmp", "Bitmap image is not valid"},
      {dir.Path() + "short.bmp", "Stream read error"},
      {dir.Path() + "missing.bmp", "Cannot open file \"" + dir.File("missing.bmp") + "\". No such file or directory"},
      {dir.Path() + "empty.bmp", SEmptyPicture},
      {dir.Path() + "taken.bmp", "Cannot create file \"" + dir.File("taken.JPG") + "\". Is a directory"},
  };
  EXPECT_EQ(view.failures, expected);
  // The failure lines are the same as without a reason: one per file, in list order.
  ASSERT_EQ(view.log.size(), 7u);
  EXPECT_EQ(view.log[1], "转换：" + dir.Path() + "junk.bmp发生错误，可能该文件不是正确的位图文件。");
}

TEST_F(FailureReason, TheConverterLeavesTheReasonAloneOnSuccessAndNeedsNoneToBeAsked) {
  TempDir dir;
  dir.Write("junk.bmp", std::vector<uint8_t>(100, 'x'));
  std::string reason = "untouched";
  picvert::testing::BmpSpec good;
  good.width = 1, good.height = 2, good.pixels.assign(2, 0);
  dir.Write("good.bmp", picvert::testing::WriteBmp(good));
  EXPECT_TRUE(ConvertBitmapFile(dir.File("good.bmp"), dir.File("good.JPG"), &reason));
  EXPECT_EQ(reason, "untouched");
  EXPECT_FALSE(ConvertBitmapFile(dir.File("junk.bmp"), dir.File("junk.JPG")));
  EXPECT_FALSE(ConvertBitmapFile(dir.File("junk.bmp"), dir.File("junk.JPG"), &reason));
  EXPECT_EQ(reason, "Bitmap image is not valid");
}

// The conversion hands the reader the JPEG layer's decoder: a BMP file that
// embeds a JPEG picture converts (made here from a JPEG file a conversion wrote).
TEST_F(FailureReason, ABmpFileThatEmbedsAJpegPictureConverts) {
  TempDir dir;
  picvert::testing::BmpSpec plain;
  plain.width = 6, plain.height = 4, plain.pixels.assign(24, 0x4080C0);
  dir.Write("plain.bmp", picvert::testing::WriteBmp(plain));
  ASSERT_TRUE(ConvertBitmapFile(dir.File("plain.bmp"), dir.File("plain.JPG")));
  picvert::testing::BmpSpec embedding;
  embedding.width = 6, embedding.height = 4, embedding.bitCount = 0, embedding.compression = 4;  // BI_JPEG
  embedding.pixelData = dir.Read("plain.JPG");
  dir.Write("embedding.bmp", picvert::testing::WriteBmp(embedding));
  std::string reason;
  EXPECT_TRUE(ConvertBitmapFile(dir.File("embedding.bmp"), dir.File("embedding.JPG"), &reason)) << reason;
}
