// Every BMP encoding reaches the codec as the 24-bit rows of the colours it
// shows: its JPEG bytes are those of the same picture written as a 24-bit
// file, and the bitmap that was saved is left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap_rows.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/bmp_writer.h"

namespace picvert {
namespace {

using testing::BmpSpec;
using testing::DefaultsScope;
using testing::EncodeToBytes;

std::unique_ptr<TBitmap> Read(const std::vector<uint8_t>& file) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  stream.SetPosition(0);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->ReadBmpStream(stream);
  return bitmap;
}

// A colour per pixel with every byte changing, so that a wrong byte order,
// row or column shows in the coded data.
uint32_t Colour(int32_t x, int32_t y) {
  const uint32_t r = static_cast<uint32_t>(x * 37 + y * 11) & 0xFF;
  const uint32_t g = static_cast<uint32_t>(x * 5 + y * 53 + 90) & 0xFF;
  const uint32_t b = static_cast<uint32_t>((x ^ y) * 29 + 7) & 0xFF;
  return r << 16 | g << 8 | b;
}

std::vector<uint32_t> Palette(size_t count, bool withBlack) {
  std::vector<uint32_t> colours(count);
  for (size_t i = 0; i < count; ++i) colours[i] = Colour(static_cast<int32_t>(i), static_cast<int32_t>(i / 3)) | 0x010101;
  if (withBlack && count > 2) colours[count / 2] = 0;
  return colours;
}

struct Format {
  std::string name;
  uint16_t bitCount;
  uint32_t compression = 0;
  std::array<uint32_t, 3> masks{};
  size_t colours = 0;        // indexed: the table's size
  bool tableHasBlack = false;
  bool skips = false;        // run-length data that skip pixels (they show black)
};

BmpSpec SpecOf(const Format& f, int32_t width, int32_t height) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = f.bitCount;
  s.compression = f.compression;
  s.masks = f.masks;
  const int32_t rows = height < 0 ? -height : height;
  if (f.colours > 0) {
    s.colors = Palette(f.colours, f.tableHasBlack);
    // Runs and single pixels alike, and indices past a short table.
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x)
        s.pixels.push_back(static_cast<uint32_t>((x / 3 + y * 7 + (x % 5 == 0 ? x : 0)) % (f.colours + 1)) %
                           (1u << f.bitCount));
    if (f.skips) s.rleSkipIndex = 1;
  } else {
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x) s.pixels.push_back(Colour(x, y));
  }
  return s;
}

// The same picture as a plain 24-bit file: the colours the encoded one shows.
BmpSpec PlainOf(const BmpSpec& spec) {
  BmpSpec plain;
  plain.width = spec.width;
  plain.height = spec.height;
  plain.pixels = testing::ExpectedColors(spec);
  return plain;
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"1-bit", 1, 0, {}, 2},
      {"4-bit", 4, 0, {}, 16},
      {"4-bit, short table", 4, 0, {}, 11},
      {"8-bit", 8, 0, {}, 256},
      {"16-bit 5-5-5", 16},
      {"16-bit 5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F}},
      {"32-bit", 32},
      {"32-bit, own masks", 32, 3, {0x0000FF00, 0x00FF0000, 0xFF000000}},
      {"RLE8", 8, 1, {}, 256},
      {"RLE8, short table, skips", 8, 1, {}, 40, false, true},
      {"RLE8, full table with black, skips", 8, 1, {}, 256, true, true},
      {"RLE8, full table without black, skips", 8, 1, {}, 256, false, true},
      {"RLE4", 4, 2, {}, 16},
      {"RLE4, skips", 4, 2, {}, 9, false, true},
  };
  return formats;
}

// What a caller can see of a bitmap: its depth, its holder, its saved file and its rows.
struct Observed {
  TPixelDepth depth;
  const TBitmapImage* holder;
  DIBSECTION section;
  std::vector<uint8_t> saved;
  std::vector<uint8_t> rows;

  explicit Observed(TBitmap& bitmap)
      : depth(bitmap.PixelDepth()), holder(&bitmap.Image()), section(bitmap.Image().Section) {
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    saved.assign(stream.Memory(), stream.Memory() + stream.Size());
    rows = TopDownRows24(bitmap).Bytes;
  }
};

void ExpectSame(const Observed& before, const Observed& after, const std::string& what) {
  EXPECT_EQ(after.depth, before.depth) << what;
  EXPECT_EQ(after.holder, before.holder) << what;
  EXPECT_EQ(std::memcmp(&after.section, &before.section, sizeof before.section), 0) << what;
  EXPECT_EQ(after.saved, before.saved) << what;
  EXPECT_EQ(after.rows, before.rows) << what;
}

TEST(SourceFormats, EveryEncodingGivesTheBytesOfItsColoursAsA24BitFile) {
  struct Shape {
    int32_t width, height;  // negative height: top-down
  };
  for (const Shape& shape : {Shape{13, 9}, Shape{1, 1}, Shape{7, 1}, Shape{33, -17}, Shape{70, 45}, Shape{9, -1}}) {
    for (const Format& format : Formats()) {
      const bool rle = format.compression == 1 || format.compression == 2;
      if (rle && shape.height < 0) continue;  // run-length files are bottom-up only
      const BmpSpec spec = SpecOf(format, shape.width, shape.height);
      const std::string what = format.name + ", " + std::to_string(shape.width) + " x " + std::to_string(shape.height);
      auto bitmap = Read(testing::WriteBmp(spec));
      ASSERT_EQ(bitmap->PixelDepth() == pdDevice, rle) << what;

      const BmpSpec plain = PlainOf(spec);
      auto reference = Read(testing::WriteBmp(plain));
      ASSERT_EQ(reference->PixelDepth(), pd24Bit);

      const Observed before(*bitmap);
      EXPECT_EQ(EncodeToBytes(*bitmap), EncodeToBytes(*reference)) << what;
      ExpectSame(before, Observed(*bitmap), what);
    }
  }
}

// Every reading a second later than the one before: every row group reports.
uint32_t gNow = 0;
uint32_t SecondsApart() { return gNow += 1000; }

int ThreadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Threads are the pool's to start, so that its number of workers bounds the
// threads converting: a large picture in another encoding than 24-bit, whose
// rows take the most converting, is still compressed on its caller's thread
// alone, and gives the bytes of its 24-bit file.
TEST(SourceFormats, ALargePictureIsCompressedOnItsCallersThreadAlone) {
  SetProgressClockForTesting(SecondsApart);
  for (const Format& format : {Formats()[3], Formats()[5], Formats()[8]}) {
    const BmpSpec spec = SpecOf(format, 1031, 1021);
    auto bitmap = Read(testing::WriteBmp(spec));
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    const int before = ThreadsOfThisProcess();
    int most = 0, calls = 0;
    image.OnProgress = [&](TGraphic*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
      if (stage != TProgressStage::psRunning) return;
      ++calls;
      most = std::max(most, ThreadsOfThisProcess());
    };
    const std::vector<uint8_t> bytes = testing::JpegBytes(image);
    ASSERT_GT(calls, 0) << format.name;
    EXPECT_EQ(most, before) << format.name;
    EXPECT_EQ(bytes, EncodeToBytes(*Read(testing::WriteBmp(PlainOf(spec))))) << format.name;
  }
  SetProgressClockForTesting(nullptr);
}

TEST(SourceFormats, GrayscaleAndProgressiveOutputsMatchToo) {
  for (const bool grayscale : {false, true}) {
    for (const bool progressive : {false, true}) {
      DefaultsScope defaults;
      JPEGDefaults.Grayscale = grayscale;
      JPEGDefaults.ProgressiveEncoding = progressive;
      for (const Format& format : {Formats()[3], Formats()[5], Formats()[10]}) {
        const BmpSpec spec = SpecOf(format, 41, 35);
        const BmpSpec plain = PlainOf(spec);
        EXPECT_EQ(EncodeToBytes(*Read(testing::WriteBmp(spec))), EncodeToBytes(*Read(testing::WriteBmp(plain))))
            << format.name << (grayscale ? ", grayscale" : "") << (progressive ? ", progressive" : "");
      }
    }
  }
}

TEST(SourceFormats, APictureTooWideForTheCodecFailsAsItStartsWhateverItsEncoding) {
  // The band is made only once the codec has accepted the size.
  for (const Format& format : {Formats()[0], Formats()[8]}) {
    auto bitmap = Read(testing::WriteBmp(SpecOf(format, 65501, 2)));
    try {
      EncodeToBytes(*bitmap);
      ADD_FAILURE() << format.name << " encoded";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), 41) << format.name;
    }
  }
}

TEST(SourceFormats, ADeviceImageWithItsRowsAddressedKeepsThemAndEncodesItsOwnPicture) {
  // Rows addressed on a run-length picture give it a 32-bit copy for row
  // access; saving reads the picture itself and leaves that copy alone.
  const BmpSpec spec = SpecOf(Formats()[8], 20, 12);
  auto bitmap = Read(testing::WriteBmp(spec));
  const uint8_t* row = bitmap->RowAddress(3);
  const std::vector<uint8_t> rowBefore(row, row + 20 * 4);
  const BmpSpec plain = PlainOf(spec);
  const Observed before(*bitmap);
  EXPECT_EQ(EncodeToBytes(*bitmap), EncodeToBytes(*Read(testing::WriteBmp(plain))));
  ExpectSame(before, Observed(*bitmap), "device image with a row copy");
  EXPECT_EQ(bitmap->RowAddress(3), row);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 20 * 4), rowBefore);
  EXPECT_EQ(bitmap->PixelDepth(), pdDevice);
}

}  // namespace
}  // namespace picvert
