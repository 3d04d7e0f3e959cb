// The pool alone, its conversion held by the test: what a stop drops, how
// much converts at once, and how it gets on with fewer threads than asked.
#include "app/batch/conversion_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/folder_handle.h"
#include "tests/batch/held_conversions.h"
#include "tests/batch/noise_bitmap.h"
#include "tests/batch/recording_view.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::HeldConversions;
using picvert::testing::IsJpeg;
using picvert::testing::NoiseBmp;
using picvert::testing::NumberedName;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;

namespace {

class ConversionPoolTest : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }

  // Files of one size each, so the budget counts them.
  static std::vector<TConversionTask> WriteFiles(const TempDir& in, int count) {
    std::vector<TConversionTask> tasks;
    const auto folder = std::make_shared<const TFolderHandle>(in.Path());
    for (int i = 0; i < count; ++i) {
      const std::string name = NumberedName("p", i, "");
      in.Write(name + ".bmp", NoiseBmp(40, 30, static_cast<uint32_t>(i)));
      tasks.push_back({i, folder, name + ".bmp", name + ".JPG", nullptr});
    }
    return tasks;
  }

  static TPoolSettings Settings(int workers, HeldConversions& held) {
    TPoolSettings settings;
    settings.Workers = workers;
    settings.Convert = held.Convert();
    return settings;
  }

  static TFileOutcome Outcome(TConversionPool& pool, int index) {
    TFileOutcome outcome = TFileOutcome::Pending;
    for (int tries = 0; tries < 6000 && outcome == TFileOutcome::Pending; ++tries)
      outcome = pool.TakeResult(index, std::chrono::milliseconds(10)).Outcome;
    return outcome;
  }

  TempDir dir;
};

// A thread starter that gives only the first `allowed` threads.
TThreadStarter StartingOnly(int allowed) {
  auto started = std::make_shared<int>(0);
  return [started, allowed](std::function<void()> body) {
    if (*started >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
    ++*started;
    return StartSystemThread(std::move(body));
  };
}

int ThreadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// A 16-bit picture of a megapixel and more: the most converting of rows per
// byte read, where a conversion would gain most from a thread of its own.
std::vector<uint8_t> Large16BitBmp(uint32_t seed) {
  std::mt19937 random(seed);
  picvert::testing::BmpSpec spec;
  spec.width = 1031;
  spec.height = 1021;
  spec.bitCount = 16;
  spec.pixels.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height));
  for (auto& p : spec.pixels) p = random() & 0xFFFFFF;
  return picvert::testing::WriteBmp(spec);
}

class ThreadsConverting : public ConversionPoolTest {};

}  // namespace

TEST_F(ConversionPoolTest, AFileTakenBeforeAStopFinishesEvenWhileItWaitsForMemory) {
  const auto tasks = WriteFiles(dir, 6);
  HeldConversions held;
  TPoolSettings settings = Settings(2, held);
  settings.MemoryBudget = PeakConversionBytes(tasks[0]);  // one file at a time
  TConversionPool pool(std::move(settings));
  for (const auto& task : tasks) pool.Submit(task);
  // One worker converts its file; the other has taken the next one too and
  // waits for memory (which of the two goes first is up to the scheduler).
  ASSERT_TRUE(held.WaitFor([&] { return held.StartedCount() == 1 && pool.FilesWaitingForMemory() == 1; }));
  pool.Stop();
  held.ReleaseAll();

  std::vector<TFileOutcome> outcomes;
  for (int i = 0; i < 6; ++i) outcomes.push_back(Outcome(pool, i));
  using enum TFileOutcome;
  EXPECT_EQ(outcomes, (std::vector<TFileOutcome>{Converted, Converted, Dropped, Dropped, Dropped, Dropped}));
  std::vector<int> started = held.Started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dir.Exists(NumberedName("p", i, ".JPG")), i < 2) << i;
}

TEST_F(ConversionPoolTest, NoMoreThanTheBudgetsWorthConvertsAtOnce) {
  const auto tasks = WriteFiles(dir, 8);
  const uint64_t one = PeakConversionBytes(tasks[0]);
  HeldConversions held;
  TPoolSettings settings = Settings(4, held);
  settings.MemoryBudget = 2 * one + one / 2;
  TConversionPool pool(std::move(settings));
  for (const auto& task : tasks) pool.Submit(task);
  // Every worker has a file: two convert, two wait.
  ASSERT_TRUE(held.WaitFor([&] { return held.StartedCount() + pool.FilesWaitingForMemory() >= 4; }));
  EXPECT_EQ(held.Started().size(), 2u);
  EXPECT_EQ(pool.FilesWaitingForMemory(), 2);
  // A file done lets exactly one more go.
  held.Release(held.Started()[0]);
  ASSERT_TRUE(held.WaitStarted(3));
  held.ReleaseAll();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Outcome(pool, i), TFileOutcome::Converted) << i;
  EXPECT_EQ(held.MostBytesAtOnce(), 2 * one);
}

TEST_F(ConversionPoolTest, GoesOnWithTheThreadsThatStartedOrConvertsOnTheCallersThread) {
  for (const int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    TempDir files;
    const auto tasks = WriteFiles(files, 5);
    HeldConversions held([](int) { return false; });
    TPoolSettings settings = Settings(3, held);
    settings.StartThread = StartingOnly(allowed);
    TConversionPool pool(std::move(settings));
    EXPECT_EQ(pool.StartedWorkers(), 0) << "none before the first file";
    for (const auto& task : tasks) pool.Submit(task);
    EXPECT_EQ(pool.StartedWorkers(), allowed);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Outcome(pool, i), TFileOutcome::Converted) << i;
    for (const auto& thread : held.Threads()) EXPECT_EQ(thread == std::this_thread::get_id(), allowed == 0);
  }
}

TEST_F(ConversionPoolTest, ARunWithoutAnyWorkerThreadConvertsEveryFileAndEnds) {
  const auto tasks = WriteFiles(dir, 3);
  dir.Write("bad.bmp", {'B', 'M', 0});
  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"p0.bmp", "bad.bmp", "p1.bmp", "p2.bmp"};
  TRunServices services;
  services.StartThread = StartingOnly(0);
  EXPECT_EQ(RunBatchConversion(view, 4, services), 1);
  EXPECT_EQ(view.log.front(), "开始转换!");
  EXPECT_EQ(view.log.back(), "批量转换结束！");
  EXPECT_EQ(view.log.size(), 3u);
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
  for (const char* output : {"p0.JPG", "p1.JPG", "p2.JPG"}) EXPECT_TRUE(IsJpeg(dir.Read(output))) << output;
}

// A pool kept for several batches: a stop ends with its batch, whose files in
// flight finish before the reset returns, and the next batch, counted from 0
// again, converts every file and gets its own results, not the old batch's.
TEST_F(ConversionPoolTest, ABatchAfterAStoppedOneConvertsEveryFileWithItsOwnResults) {
  TempDir next;
  const auto stopped = WriteFiles(dir, 6);
  auto tasks = WriteFiles(next, 5);
  next.Write("bad.bmp", {'B', 'M', 0});
  tasks[0].Source = "bad.bmp";  // fails: a result left from the first batch would say converted
  HeldConversions held;
  TConversionPool pool(Settings(2, held));
  for (const auto& task : stopped) pool.Submit(task);
  ASSERT_TRUE(held.WaitStarted(2));
  pool.Stop();
  // The two files in flight go on only after the reset has begun to wait for them.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.ReleaseAll();
  });
  pool.Reset();
  std::vector<int> started = held.Started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dir.Exists(NumberedName("p", i, ".JPG")), i < 2) << i;

  for (const auto& task : tasks) pool.Submit(task);
  EXPECT_EQ(Outcome(pool, 0), TFileOutcome::Failed);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(Outcome(pool, i), TFileOutcome::Converted) << i;
    EXPECT_TRUE(IsJpeg(next.Read(NumberedName("p", i, ".JPG")))) << i;
  }
  EXPECT_FALSE(next.Exists("p0.JPG"));
  EXPECT_EQ(pool.StartedWorkers(), 2) << "the same workers serve every batch";
}

// The pool's workers are the only threads converting, so `jobs` bounds them:
// a run starts that many through the pool's starter, and while large pictures
// convert the process never holds more than that many threads beyond those it
// had before.
TEST_F(ThreadsConverting, NoMoreThanTheJobsAskedFor) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    TempDir files;
    RecordingView view;
    view.folder = files.Path();
    for (int i = 0; i < 3; ++i) {
      view.entries.push_back(NumberedName("p", i, ".bmp"));
      files.Write(view.entries.back(), Large16BitBmp(static_cast<uint32_t>(i)));
    }
    auto started = std::make_shared<std::atomic<int>>(0);
    TRunServices services;
    services.StartThread = [started](std::function<void()> body) {
      ++*started;
      return StartSystemThread(std::move(body));
    };
    std::atomic<int> most{0};
    int before = 0;
    {
      std::atomic<bool> watching{false};
      std::jthread watcher([&](const std::stop_token& stop) {
        watching = true;
        while (!stop.stop_requested()) {
          most = std::max(most.load(), ThreadsOfThisProcess());
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      });
      while (!watching) std::this_thread::yield();
      before = ThreadsOfThisProcess();
      EXPECT_EQ(RunBatchConversion(view, jobs, services), 0);
    }
    EXPECT_EQ(started->load(), jobs);
    EXPECT_LE(most.load(), before + jobs);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsJpeg(files.Read(NumberedName("p", i, ".JPG")))) << i;
  }
}

// A conversion's second thread is a worker with no file to convert, or, for
// a list shorter than the threads asked for, a thread started to help: lent
// only while fewer threads convert than were asked for. A help no thread
// took yet runs on the thread that waits for it.
TEST_F(ConversionPoolTest, OnlyAnIdleThreadIsLentForAPieceOfAConversion) {
  const auto tasks = WriteFiles(dir, 3);
  const struct {
    int workers, threads;
    bool lent;
  } cases[] = {{1, 1, false}, {2, 2, true}, {1, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.threads << " threads");
    auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread::id> converters, helpers;
    std::vector<bool> lent;
    TConversionPool* pool = nullptr;
    TPoolSettings settings;
    settings.Workers = c.workers;
    settings.Threads = c.threads;
    settings.StartThread = [started](std::function<void()> body) {
      ++*started;
      return StartSystemThread(std::move(body));
    };
    settings.Convert = [&](const TConversionTask&, std::string*) {
      std::thread::id helper;
      std::atomic<bool> ran{false};
      const std::function<void()> join = pool->LendIdleWorker([&] {
        helper = std::this_thread::get_id();
        ran = true;
      });
      lent.push_back(static_cast<bool>(join));
      // Waited for before the join, which would run a help no worker took yet itself.
      for (int tries = 0; join && !ran && tries < 60000; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (join) join();
      converters.push_back(std::this_thread::get_id());
      helpers.push_back(helper);
      return true;
    };
    TConversionPool owned(std::move(settings));
    pool = &owned;
    // One file at a time, so that every other worker is idle when it converts.
    for (int i = 0; i < 2; ++i) {
      owned.Submit(tasks[i]);
      ASSERT_EQ(Outcome(owned, i), TFileOutcome::Converted);
    }
    for (size_t i = 0; i < lent.size(); ++i) {
      EXPECT_EQ(lent[i], c.lent) << i;
      if (lent[i]) EXPECT_NE(helpers[i], converters[i]) << i;
    }
    EXPECT_LE(started->load(), c.threads);
  }
}
