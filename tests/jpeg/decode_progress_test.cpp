/*
 * Tests the progress reports sent while a TJPEGImage decodes: the stages, the rectangle of new
 * rows, the percent and the RedrawNow flag. It also covers cancelling with EAbort, other
 * exceptions from the handler, and handlers that change or decode the image partway through. The
 * fixture installs SteppingClock, so the time check never holds a report back. It records each
 * call through ProgressRecorder and the sender of each OnChange in changes. Image encodes the
 * picture inside a DefaultsScope, setting ProgressiveEncoding only for that encode.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "graphics/bitmap.h"
#include "graphics/bitmap_rows.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::LoadedImage;
using testing::MakeBitmap;
using testing::ProgressCall;
using testing::Smooth;

// gNow is shared by all tests and never reset; each reading moves it on by 500.
uint32_t gNow = 0;
uint32_t SteppingClock() { return gNow += 500; }  // every reading lets a report through

class DecodeProgress : public ::testing::Test, protected testing::ProgressRecorder {
protected:
  void SetUp() override { SetProgressClockForTesting(SteppingClock); }
  void TearDown() override { SetProgressClockForTesting(nullptr); }

  // The progressive flag decides only the encoding; the returned image holds data that still has
  // to be decoded.
  std::unique_ptr<TJPEGImage> Image(int32_t width, int32_t height, bool progressive) {
    auto bitmap = MakeBitmap(width, height, Smooth);
    DefaultsScope scope;
    JPEGDefaults.ProgressiveEncoding = progressive;
    auto image = LoadedImage(testing::EncodeToBytes(*bitmap));
    image->OnChange = [this](TGraphic* sender) { changes.push_back(sender); };
    return image;
  }
  // Keeps only the psRunning reports; the starting and ending reports are checked separately.
  std::vector<ProgressCall> Running() const {
    std::vector<ProgressCall> out;
    for (const auto& c : calls)
      if (c.Stage == TProgressStage::psRunning) out.push_back(c);
    return out;
  }

  std::vector<TGraphic*> changes;
};

TEST_F(DecodeProgress, ReportsTheRowsDecodedSinceTheLastReport) {
  auto image = Image(40, 64, false);
  // Cleared so that RedrawNow on the ending report can be seen to follow it (false here).
  image->PaletteModified = false;
  Attach(*image);
  image->DecodedBitmap();

  ASSERT_GE(calls.size(), 3u);
  const ProgressCall& first = calls.front();
  EXPECT_EQ(first.Stage, TProgressStage::psStarting);
  EXPECT_EQ(first.Percent, 0);
  EXPECT_FALSE(first.RedrawNow);
  // The starting report carries an empty rectangle and 0 percent.
  EXPECT_EQ(first.R, TRect{});
  EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
  EXPECT_EQ(calls.back().Percent, 100);
  EXPECT_FALSE(calls.back().RedrawNow) << "follows the palette-modified flag";
  // A plain decode of this picture fires no OnChange.
  EXPECT_TRUE(changes.empty());

  const auto running = Running();
  ASSERT_GE(running.size(), 4u);
  int32_t top = 0;
  int last = 0;
  for (const auto& c : running) {
    EXPECT_EQ(c.Sender, image.get());
    EXPECT_EQ(c.R.Left, 0);
    EXPECT_EQ(c.R.Right, 40);
    // Each rectangle starts where the previous report ended, for example rows 0 to 8 and then 8 to
    // 16, so no row is reported twice.
    EXPECT_EQ(c.R.Top, top) << "from the last row reported";
    EXPECT_GE(c.R.Bottom, c.R.Top);
    // A redraw is asked for only when at least four new rows have come in.
    EXPECT_EQ(c.RedrawNow, c.R.Bottom - c.R.Top >= 4);
    EXPECT_GT(c.Percent, last);
    EXPECT_LT(c.Percent, 100);
    top = c.R.Bottom;
    last = c.Percent;
  }
}

// A progressive decode at 8 bits with progressive display reports each pass down to the last row.
// Each such report asks for a redraw of a full-size bitmap.
TEST_F(DecodeProgress, ProgressiveDisplayRedrawsEachPassToTheBottom) {
  auto image = Image(48, 64, true);
  image->SetProgressiveDisplay(true);
  image->SetPixelFormat(jf8Bit);
  std::vector<int> visibleColours;
  Attach(*image, [&](const ProgressCall& c) {
    // What a display does: draw the bitmap as far as it is decoded.
    if (c.Stage == TProgressStage::psRunning && c.RedrawNow)
      visibleColours.push_back(static_cast<int>(TopDownRows32(image->DecodedBitmap()).Bytes.size()));
  });
  TBitmap& decoded = image->DecodedBitmap();
  EXPECT_EQ(&decoded, image->Bitmap());

  int newPasses = 0;
  for (const auto& c : Running())
    if (c.R.Bottom == 64 && c.R.Top > 0 && c.RedrawNow) ++newPasses;
  EXPECT_GE(newPasses, 2) << "a pass after the first one starts again at the top";
  EXPECT_FALSE(visibleColours.empty());
  for (int size : visibleColours) EXPECT_EQ(size, 48 * 64 * 4);
  EXPECT_TRUE(calls.back().RedrawNow) << "the passes gave the bitmap a palette";
  // The decode fires exactly one OnChange, with the image as sender.
  EXPECT_EQ(changes, std::vector<TGraphic*>{image.get()});
}

// The handler cancels at 50 percent. DecodedBitmap still returns normally, ending with a 0 percent
// report, and keeps the half-decoded bitmap without decoding it again.
TEST_F(DecodeProgress, CancelKeepsTheRowsDecodedSoFar) {
  auto image = Image(32, 64, false);
  Attach(*image, [](const ProgressCall& c) {
    if (c.Stage == TProgressStage::psRunning && c.Percent >= 50) throw EAbort();
  });
  TBitmap* decoded = nullptr;
  ASSERT_NO_THROW(decoded = &image->DecodedBitmap());
  EXPECT_EQ(decoded->Width(), 32);
  EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
  EXPECT_EQ(calls.back().Percent, 0);
  // The top rows hold the picture, the bottom ones are still blank.
  EXPECT_NE(decoded->RowAddress(0)[0] | decoded->RowAddress(0)[1] | decoded->RowAddress(0)[2], 0);
  // Row 63 was never decoded, so its first pixel is still zero.
  EXPECT_EQ(decoded->RowAddress(63)[0] | decoded->RowAddress(63)[1] | decoded->RowAddress(63)[2], 0);
  calls.clear();
  EXPECT_EQ(&image->DecodedBitmap(), decoded) << "kept; not decoded again";
  EXPECT_TRUE(calls.empty());
}

// Cancelling on the starting report gives an empty bitmap, and the single recorded call shows that
// no ending report follows.
TEST_F(DecodeProgress, CancelAtTheStartLeavesAnEmptyBitmapAndNoEnding) {
  auto image = Image(16, 16, false);
  Attach(*image, [](const ProgressCall& c) {
    if (c.Stage == TProgressStage::psStarting) throw EAbort();
  });
  EXPECT_TRUE(image->DecodedBitmap().Empty());
  ASSERT_EQ(calls.size(), 1u);
}

// An exception other than EAbort leaves DecodedBitmap after an ending report with 0 percent. No
// bitmap is kept, so the next call decodes from the start.
TEST_F(DecodeProgress, OtherHandlerExceptionsPassThroughAndLeaveNoBitmap) {
  auto image = Image(16, 64, false);
  Attach(*image, [](const ProgressCall& c) {
    if (c.Stage == TProgressStage::psRunning) throw std::runtime_error("handler");
  });
  EXPECT_THROW(image->DecodedBitmap(), std::runtime_error);
  EXPECT_EQ(image->Bitmap(), nullptr);
  EXPECT_EQ(calls.back().Stage, TProgressStage::psEnding);
  EXPECT_EQ(calls.back().Percent, 0);
  image->OnProgress = nullptr;
  EXPECT_EQ(image->DecodedBitmap().Height(), 64) << "decodes again on the next demand";
}

// On the first running report the handler replaces the picture, the data, the depth, the palette
// or the bitmap itself. The outer decode must then stop without throwing, and the image must show
// the new state: width 4 for the other picture, 0 for the emptied data and 32 otherwise.
TEST_F(DecodeProgress, HandlerThatChangesThePictureMidwayEndsTheDecodingSafely) {
  auto other = MakeBitmap(4, 4, Smooth);
  struct Case {
    const char* name;
    std::function<void(TJPEGImage&)> act;
    int32_t width;  // of the picture the image shows afterwards
  };
  const Case cases[] = {
      {"another picture", [&](TJPEGImage& image) { image.CopyFrom(other.get()); }, 4},
      {"other data",
       [](TJPEGImage& image) {
         TMemoryStream zeroLength;
         // Four zero bytes read back as the data property leave the image with width 0.
         zeroLength.WriteBuffer("\0\0\0\0", 4);
         zeroLength.SetPosition(0);
         image.ReadDataProperty(zeroLength);
       },
       0},
      {"the bitmap's depth", [](TJPEGImage& image) { image.DecodedBitmap().SetPixelDepth(pd32Bit); }, 32},
      {"a palette", [](TJPEGImage& image) { image.SetPalette(CreateHalftonePalette()); }, 32},
      // The new bitmap may take the old one's address; the decoding must still see it is another.
      {"a setting, then decoding again",
       [](TJPEGImage& image) {
         image.SetPixelFormat(jf8Bit);
         image.DecodedBitmap();
       },
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image(32, 64, false);
    bool acted = false;
    Attach(*image, [&](const ProgressCall& call) {
      if (call.Stage == TProgressStage::psRunning && !acted) {
        acted = true;
        c.act(*image);
      }
    });
    TBitmap* shown = nullptr;
    EXPECT_NO_THROW(shown = &image->DecodedBitmap());
    EXPECT_TRUE(acted);
    // Guards the width check in case the decode threw and shown stayed null.
    if (shown != nullptr) {
      EXPECT_EQ(shown->Width(), c.width);
    }
    calls.clear();
  }
}

// A handler starts a second, 8-bit decode while the first is still running. The first decode must
// not then overwrite the inner decode's bitmap, so the result must equal a clean 8-bit decode.
// This is repeated three times.
TEST_F(DecodeProgress, DecodingAgainFromAHandlerKeepsTheInnerPictureIntact) {
  // The inner decoding's picture, made without any handler.
  auto clean = Image(64, 64, true);
  clean->SetPixelFormat(jf8Bit);
  const TPixelRows expected = TopDownRows24(clean->DecodedBitmap());

  // Progressive data reports while the codec reads the scans, before any row
  // is addressed: only the image can tell that its bitmap is another one.
  for (int run = 0; run < 3; ++run) {
    auto image = Image(64, 64, true);
    bool acted = false;
    Attach(*image, [&](const ProgressCall& call) {
      if (call.Stage == TProgressStage::psRunning && !acted) {
        acted = true;
        image->SetPixelFormat(jf8Bit);
        image->DecodedBitmap();
      }
    });
    TBitmap& shown = image->DecodedBitmap();
    ASSERT_TRUE(acted);
    // An 8-bit depth shows that the inner decode's bitmap is the one left in place.
    EXPECT_EQ(shown.PixelDepth(), pd8Bit);
    EXPECT_EQ(TopDownRows24(shown).Bytes, expected.Bytes) << "run " << run;
    calls.clear();
  }
}

}  // namespace
}  // namespace picvert
