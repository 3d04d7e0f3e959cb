/*
 * Checks that the JPEG bytes depend only on the colours a bitmap shows, not on how it stores them.
 * Top-down and bottom-up rows, and indexed, 4-bit and run-length BMP files, must all encode to the
 * same bytes as a plain bottom-up 24-bit bitmap of the same colours. The BMP files are built with
 * WriteBmp and read back through ReadBmpStream. A last test uses a fast clock to show that a
 * top-down baseline picture goes to the codec in one call.
 */
#include <gtest/gtest.h>

#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/bmp_writer.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::EncodeToBytes;
using testing::Gradient;
using testing::MakeBitmap;

// A 24-bit bitmap read from a BMP file; a negative height stores the top row first.
std::unique_ptr<TBitmap> ReadBitmap(int32_t width, int32_t storedHeight) {
  testing::BmpSpec spec;
  spec.width = width;
  spec.height = storedHeight;
  spec.bitCount = 24;
  // A negative stored height only sets the row order; the pixel count uses its magnitude.
  const int32_t rows = storedHeight < 0 ? -storedHeight : storedHeight;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) spec.pixels.push_back(Gradient(x, y));
  const auto file = testing::WriteBmp(spec);
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  stream.SetPosition(0);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->ReadBmpStream(stream);
  return bitmap;
}

TEST(RowOrder, TopDownAndBottomUpBitmapsGiveTheSameBytes) {
  struct Case {
    int32_t w, h;
    bool progressive;
  };
  // Odd widths, a 1 x 2 picture and one progressive case cover row padding and the multi-pass
  // path.
  for (const Case& c : {Case{13, 7, false}, Case{1, 2, false}, Case{64, 33, false}, Case{31, 17, true}}) {
    DefaultsScope defaults;
    JPEGDefaults.ProgressiveEncoding = c.progressive;
    auto topDown = ReadBitmap(c.w, -c.h);
    // A positive distance from row 0 to row 1 means the rows lie top first in memory.
    ASSERT_GT(topDown->RowAddress(1) - topDown->RowAddress(0), 0) << "the fixture must lie top row first";
    auto bottomUp = MakeBitmap(c.w, c.h, Gradient);
    ASSERT_LT(bottomUp->RowAddress(1) - bottomUp->RowAddress(0), 0);

    const auto expected = EncodeToBytes(*bottomUp);
    EXPECT_EQ(EncodeToBytes(*topDown), expected) << c.w << " x " << c.h;
    EXPECT_EQ(EncodeToBytes(*ReadBitmap(c.w, c.h)), expected) << c.w << " x " << c.h << " read bottom-up";
  }
}

TEST(RowOrder, EveryBmpVariantEncodesAsTheColoursItShows) {
  // Indexed, masked and run-length pictures reach the codec as 24-bit copies of their colours.
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < 16; ++i) palette.push_back(Gradient(static_cast<int32_t>(i) * 9, static_cast<int32_t>(i) * 5));
  std::vector<uint32_t> indices;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 18; ++x) indices.push_back(static_cast<uint32_t>((x / 3 + y) % 16));

  std::vector<testing::BmpSpec> specs(3);
  specs[0].bitCount = 8;                               // indexed, bottom-up
  specs[1].bitCount = 4;                               // indexed, top-down
  specs[1].height = -12;
  specs[2].bitCount = 8;                               // run-length encoded: a device image
  specs[2].compression = 1;
  for (auto& spec : specs) {
    spec.width = 18;
    // Any height still at 1 becomes 12; the top-down spec keeps its -12.
    if (spec.height == 1) spec.height = 12;
    spec.colors = palette;
    spec.pixels = indices;
    const auto file = testing::WriteBmp(spec);
    const auto colours = testing::ExpectedColors(spec);
    auto reference = MakeBitmap(18, 12, [&](int32_t x, int32_t y) { return colours[static_cast<size_t>(y) * 18 + x]; });

    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    TBitmap read;
    read.ReadBmpStream(stream);
    const TPixelDepth depthBefore = read.PixelDepth();
    EXPECT_EQ(EncodeToBytes(read), EncodeToBytes(*reference)) << spec.bitCount << " bits, compression " << spec.compression;
    // Encoding works on a 24-bit copy, so the bitmap read keeps its own pixel depth.
    EXPECT_EQ(read.PixelDepth(), depthBefore) << "the source bitmap is not converted";
  }
}

uint32_t gNow = 0;
// Each reading is 1000 later than the last, so the throttle never holds a report back; running
// reports then appear whenever rows are handed over in more than one call.
uint32_t FastClock() { return gNow += 1000; }

TEST(RowOrder, ATopDownBaselinePictureGoesOverInOneCallWithoutRunningReports) {
  SetProgressClockForTesting(FastClock);
  struct Case {
    bool topDown;
    bool expectRunning;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    auto bitmap = c.topDown ? ReadBitmap(16, -48) : ReadBitmap(16, 48);
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    int running = 0, calls = 0;
    image.OnProgress = [&](TGraphic*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
      ++calls;
      if (stage == TProgressStage::psRunning) ++running;
    };
    testing::JpegBytes(image);
    EXPECT_EQ(running > 0, c.expectRunning) << (c.topDown ? "top-down" : "bottom-up");
    // Calls that are not running reports must be exactly the starting and the ending one.
    EXPECT_EQ(calls - running, 2);
  }
  SetProgressClockForTesting(nullptr);
}

}  // namespace
}  // namespace picvert
