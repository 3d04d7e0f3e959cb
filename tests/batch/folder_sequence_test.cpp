// Several folders converted as one run on one pool: each folder's view sees
// a run of its own, in order, while the workers are fed across folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/conversion_pool.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/held_conversions.h"
#include "tests/batch/noise_bitmap.h"
#include "tests/batch/recording_view.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::HeldConversions;
using picvert::testing::NoiseBmp;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;

namespace {

// One folder's view; what every view shows also goes into one timeline, so
// that the order across folders shows.
class FolderView : public RecordingView {
public:
  FolderView(std::string tag, std::vector<std::string>& timeline) : tag_(std::move(tag)), timeline_(timeline) {}
  TConversionSettings settings;
  int asked = 0;  // entries the run read, that is files it queued

  std::string Entry(int i) override {
    ++asked;
    return RecordingView::Entry(i);
  }
  void AppendLog(const std::string& line) override {
    RecordingView::AppendLog(line);
    timeline_.push_back(tag_ + " " + line);
  }
  void SetProgressText(const std::string& text) override {
    RecordingView::SetProgressText(text);
    timeline_.push_back(tag_ + " " + text);
  }
  void SetRunning(bool running) override {
    RecordingView::SetRunning(running);
    timeline_.push_back(tag_ + (running ? " running" : " idle"));
  }
  TConversionSettings Settings() override { return settings; }

private:
  std::string tag_;
  std::vector<std::string>& timeline_;
};

class Folders : public TFolderSequence {
public:
  explicit Folders(std::vector<FolderView*> views) : views_(std::move(views)) {}
  TBatchView* NextFolder() override { return next_ < views_.size() ? views_[next_++] : nullptr; }

private:
  std::vector<FolderView*> views_;
  size_t next_ = 0;
};

class FolderSequence : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }

  // A view of `names` in dir, each a small picture unless it starts with "bad".
  FolderView& View(const std::string& tag, const TempDir& dir, std::vector<std::string> names) {
    for (const std::string& name : names)
      dir.Write(name, name.rfind("bad", 0) == 0 ? std::vector<uint8_t>{'B', 'M', 0} : NoiseBmp(24, 16, 7));
    views_.push_back(std::make_unique<FolderView>(tag, timeline));
    views_.back()->folder = dir.Path();
    views_.back()->entries = std::move(names);
    return *views_.back();
  }

  // Runs the two views on two workers whose second file is held until the
  // first view's first pump, where `check` looks at the run in flight.
  static void RunHoldingTheSecondFile(FolderView& first, FolderView& second, const std::function<void()>& check) {
    HeldConversions held([](int index) { return index == 1; });
    TPoolSettings settings;
    settings.Workers = 2;
    settings.Convert = held.Convert();
    TConversionPool pool(std::move(settings));
    bool looked = false;
    first.onPump = [&](RecordingView&) {
      if (looked) return;
      looked = true;
      check();
      held.ReleaseAll();
    };
    Folders folders({&first, &second});
    EXPECT_EQ(RunBatchConversion(folders, pool), 0);
    EXPECT_TRUE(looked);
  }

  std::vector<std::string> timeline;
  std::vector<std::unique_ptr<FolderView>> views_;
};

}  // namespace

TEST_F(FolderSequence, EachFolderSeesARunOfItsOwnAfterTheOneBefore) {
  TempDir a, b, c;
  FolderView& first = View("a", a, {"p1.bmp", "bad.bmp", "p2.bmp"});
  FolderView& empty = View("e", c, {});
  FolderView& second = View("b", b, {"p1.bmp", "p2.bmp"});
  HeldConversions held([](int) { return false; });
  TPoolSettings settings;
  settings.Workers = 2;
  settings.Convert = held.Convert();
  TConversionPool pool(std::move(settings));
  Folders folders({&first, &empty, &second});
  EXPECT_EQ(RunBatchConversion(folders, pool), 1);
  const std::string failure = "转换：" + a.Path() + "bad.bmp发生错误，可能该文件不是正确的位图文件。";
  EXPECT_EQ(timeline, (std::vector<std::string>{"a running", "a 开始转换!", "a 1/3", "a " + failure, "a 2/3", "a 3/3",
                                                "a 批量转换结束！", "a idle", "b running", "b 开始转换!", "b 1/2",
                                                "b 2/2", "b 批量转换结束！", "b idle"}));
  EXPECT_TRUE(empty.messages.empty()) << "a folder without files is passed over";
  for (const char* name : {"p1.JPG", "p2.JPG"}) {
    EXPECT_TRUE(a.Exists(name)) << name;
    EXPECT_TRUE(b.Exists(name)) << name;
  }
}

// The workers never wait between folders: the next folder's files are queued
// while the last file of the one before still converts, and it ends first.
TEST_F(FolderSequence, TheNextFolderIsQueuedBeforeTheLastOneEnds) {
  TempDir a, b;
  FolderView& first = View("a", a, {"p1.bmp", "p2.bmp"});
  FolderView& second = View("b", b, {"p1.bmp", "p2.bmp"});
  RunHoldingTheSecondFile(first, second, [&] {
    EXPECT_EQ(second.asked, 2) << "the next folder's files wait in the pool";
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "a 批量转换结束！"), 0);
  });
  EXPECT_EQ(timeline.back(), "b idle");
  EXPECT_TRUE(b.Exists("p2.JPG"));
}

// Two folders writing into one output folder never convert at once: the
// later one's saves would find the earlier one's outputs locked, and its
// updates would be decided before them.
TEST_F(FolderSequence, AFolderWritingWhereOneInFlightWritesWaitsForIt) {
  TempDir a, b, out;
  FolderView& first = View("a", a, {"p1.bmp", "p2.bmp"});
  FolderView& second = View("b", b, {"q1.bmp", "q2.bmp"});
  first.settings.OutputFolder = second.settings.OutputFolder = out.Path();
  RunHoldingTheSecondFile(first, second, [&] { EXPECT_EQ(second.asked, 0); });
  for (const char* name : {"p1.JPG", "p2.JPG", "q1.JPG", "q2.JPG"}) EXPECT_TRUE(out.Exists(name)) << name;
}
