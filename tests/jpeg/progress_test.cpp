/*
 * Tests the progress events TJPEGImage sends while it compresses its bitmap to JPEG. A replaceable
 * clock drives the report throttle, so each test chooses which row reports get through. The
 * Progress fixture installs the stepping clock in SetUp and restores the default in TearDown, and
 * Running filters the calls recorded through Attach. Further tests throw from the handler,
 * compress again from inside it, or give the image a new picture midway, and then check the
 * holders and the written bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/temp_dir.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::Gradient;
using testing::MakeBitmap;
using testing::ProgressCall;

// A clock that moves on by a fixed step at every reading.
uint32_t gNow = 0;
uint32_t gStep = 0;
// Returns the current reading and only then advances by gStep, so the first reading equals gNow;
// tests set both values before compressing.
uint32_t SteppingClock() {
  const uint32_t now = gNow;
  gNow += gStep;
  return now;
}

class Progress : public ::testing::Test, protected testing::ProgressRecorder {
protected:
  void SetUp() override {
    gNow = 0;
    gStep = 500;
    SetProgressClockForTesting(SteppingClock);
  }
  void TearDown() override { SetProgressClockForTesting(nullptr); }

  // The percentages of psRunning calls in the order they came, leaving out starting and ending.
  std::vector<int> Running() const {
    std::vector<int> out;
    for (const auto& c : calls)
      if (c.Stage == TProgressStage::psRunning) out.push_back(c.Percent);
    return out;
  }
};

// The whole percentages of rows from, from + step, ... below 64 (64 rows divide exactly in binary).
std::vector<int> RowPercents(int from, int step) {
  std::vector<int> out;
  // For example, from 1 with step 1 this gives 1, 3, 4, 6, ..., with row 32 giving 50 and row 63
  // giving 98.
  for (int row = from; row < 64; row += step) out.push_back(row * 100 / 64);
  return out;
}

TEST_F(Progress, BottomUpBaselineReportsTheShareOfRowsDone) {
  struct Case {
    uint32_t start, step;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {0, 500, RowPercents(1, 1)},            // every row call may report; the first only starts the clock
      {0, 499, RowPercents(2, 2)},            // every second one passes the throttle
      {0xFFFFFF00u, 500, RowPercents(1, 1)},  // the clock wraps in between
      {1000, 0, {}},                          // a clock that stands still lets no report through
  };
  // An 8 x 64 picture, so each row is exactly 1/64 of the work, which RowPercents mirrors.
  auto bitmap = MakeBitmap(8, 64, Gradient);
  for (const Case& c : cases) {
    gNow = c.start;
    gStep = c.step;
    calls.clear();
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    Attach(image);
    testing::JpegBytes(image);

    // Every run must send at least a starting call at 0 and an ending call at 100, each from the
    // image, with no redraw, an empty rectangle and an empty message.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().Stage, TProgressStage::psStarting);
    EXPECT_EQ(calls.front().Percent, 0);
    EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
    EXPECT_EQ(calls.back().Percent, 100);
    EXPECT_EQ(Running(), c.expected) << "start " << c.start << " step " << c.step;
    for (const auto& call : calls) {
      EXPECT_EQ(call.Sender, &image);
      EXPECT_FALSE(call.RedrawNow);
      EXPECT_EQ(call.R, TRect{});
      EXPECT_EQ(call.Msg, "");
    }
  }
}

// A progressive file is written in several passes. Every running percentage must lie strictly
// between 0 and 100, no two in a row may be equal, and the last must pass 50.
TEST_F(Progress, ProgressivePercentagesCoverEveryPass) {
  DefaultsScope defaults;
  JPEGDefaults.ProgressiveEncoding = true;
  auto bitmap = MakeBitmap(64, 96, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  Attach(image);
  testing::JpegBytes(image);

  const auto running = Running();
  ASSERT_FALSE(running.empty());
  for (size_t i = 0; i < running.size(); ++i) {
    EXPECT_GT(running[i], 0);
    EXPECT_LT(running[i], 100);
    if (i > 0) {
      EXPECT_NE(running[i], running[i - 1]);
    }
  }
  EXPECT_GT(running.back(), 50) << "the later passes report too";
  EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
  EXPECT_EQ(calls.back().Percent, 100);
}

// An EAbort from the handler stops the compression quietly, and nothing is written. The image gets
// a fresh holder with no data and a count of 1, while the old holder, still kept by sharer, is
// left with no data and width 0.
TEST_F(Progress, CancelInAnyReportLeavesANewEmptyHolderAndNoException) {
  struct Case {
    const char* name;
    TProgressStage cancelAt;
    std::vector<TProgressStage> expectedStages;  // first and last of the calls
    int endingPercent;                           // -1: no psEnding at all
  };
  const std::vector<Case> cases = {
      {"starting", TProgressStage::psStarting, {TProgressStage::psStarting}, -1},
      {"running", TProgressStage::psRunning, {TProgressStage::psStarting, TProgressStage::psEnding}, 0},
      {"ending", TProgressStage::psEnding, {TProgressStage::psStarting, TProgressStage::psEnding}, 100},
  };
  auto bitmap = MakeBitmap(16, 64, Gradient);
  for (const Case& c : cases) {
    calls.clear();
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    TJPEGImage sharer;  // shares the holder the compression fills
    sharer.CopyFrom(&image);
    // Kept only to compare holder identity after the write.
    const TJPEGData* oldHolder = &image.Image();
    Attach(image, [&](const ProgressCall& call) {
      if (call.Stage == c.cancelAt) throw EAbort();
    });

    std::vector<uint8_t> written;
    // Cancelling at psStarting gives no further call. At psRunning an ending call with 0 still
    // follows, and at psEnding the 100 has already been sent.
    ASSERT_NO_THROW(written = testing::JpegBytes(image)) << c.name;
    EXPECT_TRUE(written.empty()) << c.name;
    EXPECT_NE(&image.Image(), oldHolder) << c.name;
    EXPECT_EQ(image.Image().Data, nullptr) << c.name;
    EXPECT_EQ(image.Image().ReferenceCount(), 1);
    EXPECT_EQ(&sharer.Image(), oldHolder);
    EXPECT_EQ(sharer.Image().Data, nullptr) << c.name << ": no cut-off JPEG left in the shared holder";
    EXPECT_EQ(sharer.Image().Width, 0) << c.name;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().Stage, TProgressStage::psStarting);
    if (c.endingPercent < 0) {
      EXPECT_EQ(calls.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding) << c.name;
      EXPECT_EQ(calls.back().Percent, c.endingPercent) << c.name;
    }
    EXPECT_EQ(image.Width(), 16) << "the bitmap stays";

    // Nothing is left half-done: the next write compresses in full.
    image.OnProgress = nullptr;
    EXPECT_EQ(testing::DecodeJpeg(testing::JpegBytes(image)).Error, "") << c.name;
  }
}

TEST_F(Progress, OtherHandlerExceptionsPassThroughTheCodec) {
  auto bitmap = MakeBitmap(16, 64, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  int failures = 0;
  // Throws only once, at the first running report of 10% or more; the counter keeps the later
  // write from failing too.
  Attach(image, [&](const ProgressCall& call) {
    if (call.Stage == TProgressStage::psRunning && call.Percent >= 10 && failures++ == 0)
      throw std::runtime_error("handler failed");
  });
  try {
    testing::JpegBytes(image);
    ADD_FAILURE() << "the handler's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  // The exception reaches the caller unchanged, but an ending call with 0 is still made and the
  // partial data is dropped, so the next write compresses again from psStarting.
  EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
  EXPECT_EQ(calls.back().Percent, 0);
  EXPECT_EQ(image.Image().Data, nullptr) << "partial data dropped";

  calls.clear();
  const auto bytes = testing::JpegBytes(image);
  EXPECT_EQ(calls.front().Stage, TProgressStage::psStarting) << "compressed again";
  EXPECT_EQ(testing::DecodeJpeg(bytes).Error, "");
}

// From inside a running report, any attempt to compress the holder that is being compressed must
// throw EInvalidGraphicOperation with SNestedJpegCompression. That covers writing or encoding the
// image, writing the sharer, and saving to a file.
TEST_F(Progress, CompressingTheSameHolderFromAHandlerIsRefused) {
  auto bitmap = MakeBitmap(16, 64, Gradient);
  picvert::testing::TempDir dir;
  const std::string kept = dir.File("kept.jpg");
  picvert::testing::WriteFileBytes(kept, {1, 2, 3});
  struct Case {
    const char* name;
    std::function<void(TJPEGImage& image, TJPEGImage& sharer)> act;
  };
  const Case cases[] = {
      {"writing the image", [](TJPEGImage& image, TJPEGImage&) { TMemoryStream s; image.SaveToStream(s); }},
      {"compressing the image", [](TJPEGImage& image, TJPEGImage&) { image.EncodeBitmap(); }},
      {"writing an image that shares the holder", [](TJPEGImage&, TJPEGImage& sharer) { TMemoryStream s; sharer.SaveToStream(s); }},
      {"saving over a file", [&](TJPEGImage& image, TJPEGImage&) { image.SaveToJpegFile(kept); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    TJPEGImage sharer;
    sharer.CopyFrom(&image);
    std::string refusal;
    Attach(image, [&](const ProgressCall& call) {
      // Only the first running report acts. "none" records that the action returned without being
      // refused.
      if (call.Stage != TProgressStage::psRunning || !refusal.empty()) return;
      try {
        c.act(image, sharer);
        refusal = "none";
      } catch (const EInvalidGraphicOperation& e) {
        refusal = e.what();
      }
    });
    const auto bytes = testing::JpegBytes(image);
    EXPECT_EQ(refusal, SNestedJpegCompression);
    EXPECT_EQ(testing::DecodeJpeg(bytes).Error, "") << "the outer compression completes";
    // The outer compression still completes, the sharer writes the same bytes, and the file keeps
    // its three bytes.
    EXPECT_EQ(testing::JpegBytes(sharer), bytes);
    EXPECT_EQ(picvert::testing::ReadFileBytes(kept), (std::vector<uint8_t>{1, 2, 3}));
    calls.clear();
  }
}

TEST_F(Progress, HandlerThatGivesTheImageAnotherPictureMidwayIsSafe) {
  auto first = MakeBitmap(16, 64, Gradient);
  auto second = testing::SolidBitmap(4, 4, 0x0000FF);
  TJPEGImage image;
  image.CopyFrom(first.get());
  TJPEGImage sharer;  // keeps the holder the compression starts in
  sharer.CopyFrom(&image);
  const TJPEGData* oldHolder = &image.Image();
  bool swapped = false;
  Attach(image, [&](const ProgressCall& call) {
    if (call.Stage == TProgressStage::psRunning && !swapped) {
      swapped = true;
      // Replaces the picture at the first running report; the image's width is 4 at once.
      image.CopyFrom(second.get());
    }
  });
  std::vector<uint8_t> written;
  EXPECT_NO_THROW(written = testing::JpegBytes(image));
  EXPECT_TRUE(swapped);
  EXPECT_EQ(image.Width(), 4);

  // The compression finishes into the holder it started in, which only the
  // sharer keeps now: the first picture, whole.
  EXPECT_EQ(&sharer.Image(), oldHolder);
  const auto kept = testing::DecodeJpeg(testing::JpegBytes(sharer));
  EXPECT_EQ(kept.Error, "");
  EXPECT_EQ(kept.Width, 16);
  EXPECT_EQ(kept.Height, 64);
  // The image's own holder has the new picture, not yet compressed: that call
  // wrote nothing, and the next one writes the new picture.
  EXPECT_NE(&image.Image(), oldHolder);
  EXPECT_TRUE(written.empty()) << written.size() << " bytes";
  image.OnProgress = nullptr;
  const auto next = testing::DecodeJpeg(testing::JpegBytes(image));
  EXPECT_EQ(next.Error, "");
  EXPECT_EQ(next.Width, 4);
  EXPECT_EQ(next.Height, 4);
  // 4 x 4 pixels x 3 samples gives 48. Samples 0 and 2 are the first pixel's red and blue.
  ASSERT_EQ(next.Samples.size(), 48u);
  EXPECT_LT(next.Samples[0], 16) << "red of the blue picture";
  EXPECT_GT(next.Samples[2], 240) << "blue of the blue picture";
}

}  // namespace
}  // namespace picvert
