// Names in the folder that are not plain files: an output name that is a
// symbolic link or a folder, a source name that is a link to nothing. The run
// writes only its own files and gives a line for each failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

// The run's line for a failed file; whole logs are compared, so it must match exactly.
std::string Failure(const std::string& folder, const std::string& name) {
  return "转换：" + folder + name + "发生错误，可能该文件不是正确的位图文件。";
}

// What the link targets and the file inside the folder hold; they must still hold it after the
// run.
const std::vector<uint8_t> kTargetContent = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

class OutputNames : public ::testing::Test {
protected:
  // Every test converts the first model picture, so each output can be checked against it.
  void SetUp() override {
    InitializeJpegUnit();
    picture = ModelPictures().front().Spec;
    view.folder = dir.Path();
  }
  void TearDown() override { FinalizeJpegUnit(); }
  TempDir dir, elsewhere;
  RecordingView view;
  BmpSpec picture;
};

}  // namespace

// a.JPG links to a file in another folder by its full path, b.JPG to a file in the same folder by
// a relative name; both links must be replaced by the new pictures themselves.
TEST_F(OutputNames, AnOutputThatIsALinkIsReplacedItselfAndItsTargetIsNeverWritten) {
  dir.Write("a.bmp", WriteBmp(picture));
  dir.Write("b.bmp", WriteBmp(picture));
  elsewhere.Write("target.jpg", kTargetContent);
  dir.Write("local.txt", kTargetContent);
  fs::create_symlink(elsewhere.File("target.jpg"), dir.File("a.JPG"));
  fs::create_symlink("local.txt", dir.File("b.JPG"));
  view.entries = {"a.bmp", "b.bmp"};

  EXPECT_EQ(RunBatchConversion(view), 0);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  EXPECT_EQ(elsewhere.Read("target.jpg"), kTargetContent);
  EXPECT_EQ(dir.Read("local.txt"), kTargetContent);
  for (const char* name : {"a.JPG", "b.JPG"}) {
    EXPECT_FALSE(fs::is_symlink(dir.File(name))) << name;
    EXPECT_TRUE(fs::is_regular_file(dir.File(name))) << name;
    // DifferenceFromModel returns an empty string when the JPEG matches the picture.
    EXPECT_EQ(DifferenceFromModel(dir.Read(name), picture), "") << name;
  }
}

// An output name taken by a folder fails that one file with its line; the folder and its contents
// stay, and b.bmp still converts.
TEST_F(OutputNames, AnOutputThatIsAFolderFailsWithItsLineAndTheFolderStays) {
  dir.Write("a.bmp", WriteBmp(picture));
  dir.Write("b.bmp", WriteBmp(picture));
  fs::create_directory(dir.File("a.JPG"));
  dir.Write("a.JPG/inside.txt", kTargetContent);
  view.entries = {"a.bmp", "b.bmp"};

  EXPECT_EQ(RunBatchConversion(view), 1);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "a.bmp"), "批量转换结束！"}));
  EXPECT_TRUE(fs::is_directory(dir.File("a.JPG")));
  EXPECT_EQ(dir.Read("a.JPG/inside.txt"), kTargetContent);
  EXPECT_EQ(DifferenceFromModel(dir.Read("b.JPG"), picture), "");
}

TEST_F(OutputNames, ASourceThatIsALinkToNothingFailsWithItsLine) {
  fs::create_symlink(dir.File("gone.bmp"), dir.File("a.bmp"));
  dir.Write("b.bmp", WriteBmp(picture));
  view.entries = {"a.bmp", "b.bmp"};

  EXPECT_EQ(RunBatchConversion(view), 1);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "a.bmp"), "批量转换结束！"}));
  // symlink_status also sees a link, so this checks that no a.JPG of any kind was made, and that
  // gone.bmp was not created by writing through a.bmp.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("a.JPG"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("gone.bmp"))));
  EXPECT_EQ(DifferenceFromModel(dir.Read("b.JPG"), picture), "");
}
