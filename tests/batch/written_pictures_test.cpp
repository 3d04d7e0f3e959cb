// What a run writes, read back with the codec's own decoder: every output
// holds its source's picture, whatever encoding the source had.
#include <gtest/gtest.h>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

class WrittenPictures : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
};

}  // namespace

TEST_P(WrittenPictures, EachOutputHoldsItsSourcesPicture) {
  TempDir dir;
  RecordingView view;
  view.folder = dir.Path();
  const auto pictures = ModelPictures();
  for (const auto& p : pictures) {
    dir.Write(p.Name, WriteBmp(p.Spec));
    view.entries.push_back(p.Name);
  }

  EXPECT_EQ(RunBatchConversion(view, GetParam()), 0);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  for (const auto& p : pictures)
    EXPECT_EQ(DifferenceFromModel(dir.Read(p.Name.substr(0, p.Name.size() - 4) + ".JPG"), p.Spec), "") << p.Name;
}

// One worker, and several that finish in any order.
INSTANTIATE_TEST_SUITE_P(Workers, WrittenPictures, ::testing::Values(1, 3));
