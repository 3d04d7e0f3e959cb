// The run with several workers: the same files, the same log in the same
// order, whatever order the files finish in.
#include <gtest/gtest.h>


#include "app/batch/batch_run.h"
#include "app/batch/conversion_pool.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/held_conversions.h"
#include "platform/system/folder_handle.h"
#include "tests/batch/noise_bitmap.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::HeldConversions;
using picvert::testing::NoiseBmp;
using picvert::testing::RecordingView;
using picvert::testing::NumberedName;
using picvert::testing::TempDir;
using picvert::testing::WriteBmp;

namespace {

// Starts like a bitmap, so the run tries it and logs a failure instead of skipping it.
const std::vector<uint8_t> kNotABitmap = {'B', 'M', 'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'};

class ParallelRun : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }

  // Large files first and broken ones between small ones, so the later files
  // finish long before the earlier ones.
  std::vector<std::string> WriteMixedFolder(const TempDir& dir) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
      std::string name = NumberedName("m", 10 + i, ".bmp");
      if (i % 3 == 1) {
        dir.Write(name, kNotABitmap);
      } else {
        const int32_t side = i < 3 ? 700 : 16 + i;
        dir.Write(name, NoiseBmp(side, side - 5, static_cast<uint32_t>(i)));
      }
      names.push_back(std::move(name));
    }
    return names;
  }

  static std::string Failure(const std::string& folder, const std::string& name) {
    return "转换：" + folder + name + "发生错误，可能该文件不是正确的位图文件。";
  }
};

// The same folder written twice and converted with one worker and with four must give the same
// log, the same progress and byte-equal outputs.
TEST_F(ParallelRun, ReportsInListOrderAndWritesWhatOneWorkerWrites) {
  TempDir one, four;
  const auto names = WriteMixedFolder(one);
  WriteMixedFolder(four);
  RecordingView sequential, parallel;
  sequential.folder = one.Path();
  parallel.folder = four.Path();
  sequential.entries = parallel.entries = names;
  std::vector<int> selections;
  // Records the selection at every pump, to check that it only moves forward through the list.
  parallel.onPump = [&](RecordingView& v) { selections.push_back(v.selected); };

  EXPECT_EQ(RunBatchConversion(sequential, 1), 4);
  EXPECT_EQ(RunBatchConversion(parallel, 4), 4);

  std::vector<std::string> expected{"开始转换!"};
  for (const char* bad : {"m11.bmp", "m14.bmp", "m17.bmp", "m20.bmp"}) expected.push_back(Failure(four.Path(), bad));
  expected.push_back("批量转换结束！");
  EXPECT_EQ(parallel.log, expected);
  std::vector<std::string> progress;
  for (int i = 1; i <= 12; ++i) progress.push_back(std::to_string(i) + "/12");
  EXPECT_EQ(parallel.progress, progress);
  // The selection ends on the last entry, index 11 of the 12.
  EXPECT_EQ(parallel.selected, 11);
  EXPECT_TRUE(std::is_sorted(selections.begin(), selections.end())) << "the selection went back";
  for (const std::string& name : names) {
    const std::string output = OutputNameFor(name);
    EXPECT_EQ(one.Exists(output), four.Exists(output)) << output;
    if (one.Exists(output)) {
      EXPECT_EQ(one.Read(output), four.Read(output)) << output;
    }
  }
}

TEST_F(ParallelRun, MoreWorkersThanFiles) {
  TempDir dir;
  dir.Write("a.bmp", NoiseBmp(9, 7, 1));
  dir.Write("b.bmp", kNotABitmap);
  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"a.bmp", "b.bmp"};
  EXPECT_EQ(RunBatchConversion(view, 16), 1);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "b.bmp"), "批量转换结束！"}));
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/2", "2/2"}));
  EXPECT_TRUE(dir.Exists("a.JPG"));
}

// The first pump stops the run; only files already taken may still be written, each output must be
// a whole JPEG, and no failure is logged for the files never started.
TEST_F(ParallelRun, AStopStartsNoQueuedFileAndEveryOutputIsWhole) {
  for (const int jobs : {1, 3}) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
      names.push_back(NumberedName("s", 10 + i, ".bmp"));
      dir.Write(names.back(), NoiseBmp(120, 90, static_cast<uint32_t>(i)));
    }
    RecordingView view;
    view.folder = dir.Path();
    view.entries = names;
    view.onPump = [](RecordingView& v) { v.stop = true; };
    EXPECT_EQ(RunBatchConversion(view, jobs), 0);
    EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
    int converted = 0;
    for (const std::string& name : names) {
      if (!dir.Exists(OutputNameFor(name))) continue;
      ++converted;
      EXPECT_TRUE(picvert::testing::IsJpeg(dir.Read(OutputNameFor(name)))) << name;
    }
    // The bound is the count of files the message calls queued at the stop: 4 for one worker, 8
    // for three.
    EXPECT_LE(converted, 2 * jobs + 2) << "no more than the files queued at the stop";
    EXPECT_EQ(view.progress.size(), static_cast<size_t>(converted)) << "the files in flight are reported";
  }
}

// Every file a worker has taken is in flight: it finishes and is reported.
// The files written are then exactly the files reported, the first ones of
// the list, and no queued file starts.
TEST_F(ParallelRun, AStopStartsNoQueuedFileAndTheFilesWrittenAreTheFilesReported) {
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
      names.push_back(NumberedName("q", 10 + i, ".bmp"));
      dir.Write(names.back(), NoiseBmp(20, 15, static_cast<uint32_t>(i)));
    }
    // The files taken go on only once the run has stopped, so however fast
    // they are, the stop comes while they are in flight.
    HeldConversions held;
    TRunServices services;
    services.Convert = held.Convert();
    RecordingView view;
    view.folder = dir.Path();
    view.entries = names;
    int pumps = 0;
    view.onPump = [&](RecordingView& v) {
      if (++pumps == 1) {
        // The stop comes only once a worker has taken a file; a failed ASSERT here leaves only the
        // lambda.
        ASSERT_TRUE(held.WaitStarted(1));
        v.stop = true;
      } else {
        // The pumps after the stop let every held file go on, so the run can finish its files in
        // flight and return.
        held.ReleaseAll();  // the run has stopped the pool by the next pump
      }
    };
    EXPECT_EQ(RunBatchConversion(view, jobs, services), 0);

    // Read after the run has returned, when no worker still runs a file of it.
    std::vector<int> taken = held.Started();
    std::sort(taken.begin(), taken.end());
    const int k = static_cast<int>(taken.size());
    if (jobs == 1) {
      EXPECT_EQ(k, 1) << "the one worker was busy with the first file";
    }
    EXPECT_LT(k, 4) << "the file still queued at the stop started";
    std::vector<std::string> progress;
    for (int i = 0; i < k; ++i) {
      // The taken files must be the first k of the list, index 0 up to k - 1, each reported in
      // order.
      EXPECT_EQ(taken[static_cast<size_t>(i)], i);
      progress.push_back(std::to_string(i + 1) + "/4");
    }
    EXPECT_EQ(view.progress, progress);
    EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dir.Exists(OutputNameFor(names[static_cast<size_t>(i)])), i < k) << i;
  }
}

// The runs of one command share a pool: a run that stopped leaves nothing of
// its own in it (its files in flight are written and reported before it
// returns), and the next run converts and reports all of its files in order.
TEST_F(ParallelRun, RunsSharingAPoolStartAfreshAfterAStop) {
  TempDir first, second;
  std::vector<std::string> firstNames;
  for (int i = 0; i < 8; ++i) {
    firstNames.push_back(NumberedName("q", 10 + i, ".bmp"));
    first.Write(firstNames.back(), NoiseBmp(20, 15, static_cast<uint32_t>(i)));
  }
  const auto names = WriteMixedFolder(second);
  HeldConversions held;
  TPoolSettings settings;
  settings.Workers = 3;
  settings.Convert = held.Convert();
  TConversionPool pool(std::move(settings));

  RecordingView stopped;
  stopped.folder = first.Path();
  stopped.entries = firstNames;
  int pumps = 0;
  stopped.onPump = [&](RecordingView& v) {
    if (++pumps == 1) {
      ASSERT_TRUE(held.WaitStarted(1));
      v.stop = true;
    } else {
      // ReleaseAll leaves all_ true, so no later file waits, in this run or the next.
      held.ReleaseAll();  // from here on nothing is held, in this run or the next
    }
  };
  EXPECT_EQ(RunBatchConversion(stopped, pool), 0);
  const size_t k = stopped.progress.size();
  EXPECT_GE(k, 1u);
  // At least one file was in flight at the stop, and not all eight were reported.
  EXPECT_LT(k, firstNames.size());
  for (size_t i = 0; i < firstNames.size(); ++i)
    EXPECT_EQ(first.Exists(OutputNameFor(firstNames[i])), i < k) << "the files written are the files reported";

  RecordingView next;
  next.folder = second.Path();
  next.entries = names;
  EXPECT_EQ(RunBatchConversion(next, pool), 4);
  std::vector<std::string> expected{"开始转换!"};
  for (const char* bad : {"m11.bmp", "m14.bmp", "m17.bmp", "m20.bmp"}) expected.push_back(Failure(second.Path(), bad));
  expected.push_back("批量转换结束！");
  EXPECT_EQ(next.log, expected);
  std::vector<std::string> progress;
  for (int i = 1; i <= 12; ++i) progress.push_back(std::to_string(i) + "/12");
  EXPECT_EQ(next.progress, progress);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(second.Exists(OutputNameFor(names[i])), i % 3 != 1) << names[i];
  // Both runs shared the same three workers; the second run started no more.
  EXPECT_EQ(pool.StartedWorkers(), 3);
}

// A budget of one byte is below every picture, yet each must convert, one at a time, and not wait
// forever.
TEST(ConversionPool, APictureLargerThanTheBudgetStillConvertsAlone) {
  InitializeJpegUnit();
  TempDir dir;
  const auto folder = std::make_shared<const TFolderHandle>(dir.Path());
  TPoolSettings settings;
  settings.Workers = 4;
  settings.MemoryBudget = 1;
  settings.Convert = ConvertTask;
  TConversionPool pool(std::move(settings));
  for (int i = 0; i < 5; ++i) {
    const std::string name = NumberedName("p", i, "");
    dir.Write(name + ".bmp", NoiseBmp(64, 48, static_cast<uint32_t>(i)));
    // Each task carries its index, the folder, the source and output names, and nullptr as its
    // last field.
    pool.Submit({i, folder, name + ".bmp", name + ".JPG", nullptr});
  }
  for (int i = 0; i < 5; ++i) {
    TFileOutcome outcome = TFileOutcome::Pending;
    // Up to 3000 tries of 10 ms, about 30 s, for each file before it counts as stuck.
    for (int tries = 0; tries < 3000 && outcome == TFileOutcome::Pending; ++tries)
      outcome = pool.TakeResult(i, std::chrono::milliseconds(10)).Outcome;
    EXPECT_EQ(outcome, TFileOutcome::Converted) << i;
  }
  // The stated pixel bytes are four per pixel, 64 * 48 * 4 = 12288, for this 24-bit file; a file
  // that does not exist states 0.
  EXPECT_EQ(StatedPixelBytes(dir.File("p0.bmp")), 64u * 48u * 4u);
  EXPECT_EQ(StatedPixelBytes(dir.File("missing.bmp")), 0u);
  FinalizeJpegUnit();
}

}  // namespace
