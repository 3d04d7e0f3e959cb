// What a view's settings change in a run: where the outputs go, which files
// an update skips (still counted in the progress), the quality and the
// outputs' times. The window's defaults are covered by the other run tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

class SettingsView : public RecordingView {
public:
  TConversionSettings settings;
  TConversionSettings Settings() override { return settings; }
};

timespec ModificationTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

class ConversionSettings : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeJpegUnit();
    for (const ModelPicture& m : ModelPictures()) {
      source.Write(m.Name, WriteBmp(m.Spec));
      view.entries.push_back(m.Name);
    }
    view.folder = source.Path();
  }
  void TearDown() override { FinalizeJpegUnit(); }
  TempDir source, target;
  SettingsView view;
};

}  // namespace

TEST_F(ConversionSettings, OutputsGoToTheOutputFolderAndAnUpdateSkipsThemNext) {
  view.settings.OutputFolder = target.Path();
  view.settings.Update = true;
  EXPECT_EQ(RunBatchConversion(view), 0);
  for (const ModelPicture& m : ModelPictures()) {
    EXPECT_FALSE(source.Exists(OutputNameFor(m.Name)));
    EXPECT_EQ(DifferenceFromModel(target.Read(OutputNameFor(m.Name)), m.Spec), "") << m.Name;
  }
  // Outputs no older than their sources are left alone, yet counted.
  const std::string first = target.File(OutputNameFor(view.entries[0]));
  const std::vector<uint8_t> marker{'k', 'e', 'p', 't'};
  WriteFileBytes(first, marker);
  view.progress.clear();
  // Nothing to convert: not a thread is started for it.
  int threads = 0;
  TRunServices services;
  services.StartThread = [&threads](std::function<void()> body) {
    ++threads;
    return StartSystemThread(std::move(body));
  };
  EXPECT_EQ(RunBatchConversion(view, 2, services), 0);
  EXPECT_EQ(threads, 0);
  EXPECT_EQ(ReadFileBytes(first), marker);
  ASSERT_EQ(view.progress.size(), view.entries.size());
  EXPECT_EQ(view.progress.back(), std::to_string(view.entries.size()) + "/" + std::to_string(view.entries.size()));
}

TEST_F(ConversionSettings, QualityAndKeptTimesReachTheFile) {
  const std::string source0 = source.File(view.entries[0]), output0 = source.File(OutputNameFor(view.entries[0]));
  const timespec old[2] = {{0, UTIME_OMIT}, {1234567890, 5000}};
  ASSERT_EQ(utimensat(AT_FDCWD, source0.c_str(), old, 0), 0);
  ASSERT_EQ(RunBatchConversion(view), 0);
  const std::vector<uint8_t> at90 = ReadFileBytes(output0);
  EXPECT_NE(ModificationTime(output0).tv_sec, old[1].tv_sec);

  view.settings.Quality = 90;
  view.settings.KeepTimes = true;
  ASSERT_EQ(RunBatchConversion(view), 0);
  EXPECT_EQ(ReadFileBytes(output0), at90) << "90 writes the default's bytes";
  EXPECT_EQ(ModificationTime(output0).tv_sec, old[1].tv_sec);
  EXPECT_EQ(ModificationTime(output0).tv_nsec, old[1].tv_nsec);

  view.settings.Quality = 10;
  ASSERT_EQ(RunBatchConversion(view), 0);
  EXPECT_LT(ReadFileBytes(output0).size(), at90.size());
  EXPECT_EQ(ReadWrittenJpeg(ReadFileBytes(output0)).Error, "");
}
