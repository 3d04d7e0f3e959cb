// Every variant of the format, written by our own writer, read back pixel for pixel.
#include "graphics/bmp/bmp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/graphics/bmp_test_support.h"
#include "tests/support/rle_expectations.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

// When colors is zero the table is full, 2^bits entries; a negative height marks a top-down file,
// so the pattern gets the positive row count, e.g. Indexed(8, 6, -5) gives 5 rows of indices below
// 256.
BmpSpec Indexed(uint16_t bits, int32_t width, int32_t height, size_t colors = 0) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = bits;
  s.colors = DistinctColors(colors ? colors : size_t{1} << bits);
  s.pixels = IndexPattern(width, height < 0 ? -height : height, static_cast<uint32_t>(s.colors.size()));
  return s;
}

// 16-bit images get FieldSafePattern and all others ColorPattern; the masks default to zeros and
// are only given for BI_BITFIELDS fixtures.
BmpSpec Direct(uint16_t bits, int32_t width, int32_t height, uint32_t compression = BI_RGB, uint32_t header = 40,
               std::array<uint32_t, 3> masks = {}) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = bits;
  s.compression = compression;
  s.headerSize = header;
  s.masks = masks;
  const int32_t rows = height < 0 ? -height : height;
  s.pixels = bits == 16 ? FieldSafePattern(width, rows) : ColorPattern(width, rows);
  return s;
}

// Only rows 0 to 3 are rewritten; any further rows keep the index pattern. At width 23, row 0 is
// all skip colour, row 1 has 20 skip pixels then three of index 2, and row 2 has indices 3 for x
// 0..8, 4 for 9..17 and 5 for 18, then skip colour for x 19..22.
BmpSpec Rle(bool rle4, int32_t width, int32_t height) {
  BmpSpec s = Indexed(rle4 ? 4 : 8, width, height);
  s.compression = rle4 ? BI_RLE4 : BI_RLE8;
  s.rleSkipIndex = 1;  // a colour of its own in the table, so a skipped pixel shows as black
  // Long runs, skips inside rows, across rows and to the end.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Row-major indexing by y * width relies on a positive height; every caller passes one.
      uint32_t& p = s.pixels[static_cast<size_t>(y) * width + x];
      if (y == 0) p = 1;
      else if (y == 1) p = x < width - 3 ? 1 : 2;
      else if (y == 2) p = x > width - 5 ? 1 : 3 + x / 9 % 4;
      else if (y == 3 && x > 2 && x < 9) p = 1;
    }
  }
  return s;
}

// The spec is taken by value, so a base spec passed in, as in the pixel-offset test, stays
// unchanged.
template <typename F>
BmpSpec With(BmpSpec s, F change) {
  change(s);
  return s;
}

// depth is the pixel depth the reader must report for that file.
struct Fixture {
  std::string name;
  BmpSpec spec;
  TPixelDepth depth;
};

std::vector<Fixture> Fixtures() {
  // f565 and f555 are the 16-bit layouts named in the fixtures; only 5-6-5 maps to pd16Bit, and
  // the other bit-field layouts read as pdCustom.
  const std::array<uint32_t, 3> f565 = {0xF800, 0x07E0, 0x001F};
  const std::array<uint32_t, 3> f555 = {0x7C00, 0x03E0, 0x001F};
  const std::array<uint32_t, 3> f888 = {0xFF0000, 0x00FF00, 0x0000FF};
  const std::array<uint32_t, 3> fHigh = {0xFF000000, 0x0000FF00, 0x00FF0000};
  // The cut sizes count from the 54 bytes of the two headers. A 24-bit row of 5 pixels is 15 bytes
  // padded to 16, so 54 + 16 + 7 stops 7 bytes into the second row and 54 + 15 stops before the
  // first row's padding. A full 8-bit table of 256 four-byte entries is 1024 bytes, so 54 + 1024 +
  // 4 holds exactly one 4-byte row.
  return {
      {"1-bit, width not a multiple of 8", Indexed(1, 13, 5), pd1Bit},
      {"2-bit", Indexed(2, 7, 3), pdCustom},
      {"4-bit", Indexed(4, 9, 4), pd4Bit},
      {"8-bit", Indexed(8, 21, 13), pd8Bit},
      {"8-bit with a stated short table", Indexed(8, 6, 3, 20), pd8Bit},
      {"24-bit 3 x 2", Direct(24, 3, 2), pd24Bit},
      {"24-bit 5 x 4 with size 0", With(Direct(24, 5, 4), [](BmpSpec& s) { s.sizeImage = 0; }), pd24Bit},
      {"24-bit with a colour table", With(Direct(24, 4, 2), [](BmpSpec& s) { s.colors = DistinctColors(10); }), pd24Bit},
      {"16-bit 5-5-5", Direct(16, 7, 3), pd15Bit},
      {"16-bit 5-6-5 bit fields, 40-byte header", Direct(16, 7, 3, BI_BITFIELDS, 40, f565), pd16Bit},
      {"16-bit 5-6-5 bit fields, 108-byte header", Direct(16, 7, 3, BI_BITFIELDS, 108, f565), pd16Bit},
      {"16-bit 5-5-5 bit fields, 124-byte header", Direct(16, 7, 3, BI_BITFIELDS, 124, f555), pdCustom},
      {"32-bit bit fields, 40-byte header", Direct(32, 5, 3, BI_BITFIELDS, 40, f888), pdCustom},
      {"32-bit bit fields, 108-byte header", Direct(32, 5, 3, BI_BITFIELDS, 108, fHigh), pdCustom},
      {"32-bit bit fields, 124-byte header", Direct(32, 5, 3, BI_BITFIELDS, 124, fHigh), pdCustom},
      {"32-bit", Direct(32, 5, 3), pd32Bit},
      {"24-bit, 108-byte header", Direct(24, 4, 3, BI_RGB, 108), pd24Bit},
      {"24-bit top-down", Direct(24, 5, -4), pd24Bit},
      {"8-bit top-down", Indexed(8, 6, -5), pd8Bit},
      {"1-bit top-down", Indexed(1, 9, -3), pd1Bit},
      {"core 8-bit, three-byte entries", With(Indexed(8, 6, 4), [](BmpSpec& s) { s.headerSize = 12; }), pd8Bit},
      {"core 1-bit", With(Indexed(1, 17, 2), [](BmpSpec& s) { s.headerSize = 12; }), pd1Bit},
      {"core 24-bit", With(Direct(24, 3, 3), [](BmpSpec& s) { s.headerSize = 12; }), pd24Bit},
      {"core 4-bit, bottom-up at height 40000", With(Indexed(4, 3, 40000), [](BmpSpec& s) { s.headerSize = 12; }), pd4Bit},
      {"RLE8, every escape", Rle(false, 23, 6), pdDevice},
      {"RLE4, every escape", Rle(true, 23, 6), pdDevice},
      {"RLE8 with stated size 0", With(Rle(false, 10, 4), [](BmpSpec& s) { s.sizeImage = 0; }), pdDevice},
      // 2 x 6 rows of two colours take 6 bytes a row, more than the 4 of an uncompressed row.
      {"RLE8 with stated size 0, longer than uncompressed rows", With(Indexed(8, 2, 6, 4), [](BmpSpec& s) {
         // With size 0 the header gives no compressed length, and here the compressed rows are
         // longer than uncompressed rows would be, so the reader may not stop at the uncompressed
         // length.
         s.compression = BI_RLE8;
         s.sizeImage = 0;
       }), pdDevice},
      {"24-bit cut inside a row", With(Direct(24, 5, 4), [](BmpSpec& s) { s.cutTo = 54 + 16 + 7; }), pd24Bit},
      {"8-bit cut after one row", With(Indexed(8, 4, 3), [](BmpSpec& s) { s.cutTo = 54 + 1024 + 4; }), pd8Bit},
      {"24-bit cut after its first row's pixels", With(Direct(24, 5, 4), [](BmpSpec& s) { s.cutTo = 54 + 15; }), pd24Bit},
      {"stated size past the data", With(Direct(24, 4, 4), [](BmpSpec& s) { s.sizeImage = 100000; s.cutTo = 54 + 20; }), pd24Bit},
      {"trailing bytes", With(Indexed(4, 5, 2), [](BmpSpec& s) { s.trailing = 37; }), pd4Bit},
      {"stated size past the store, trailing bytes", With(Direct(24, 2, 2), [](BmpSpec& s) { s.sizeImage = 4000; s.trailing = 300; }), pd24Bit},
      {"gap before the pixels", With(Indexed(8, 5, 3), [](BmpSpec& s) { s.gap = 6; }), pd8Bit},
      {"gap after masks", With(Direct(16, 5, 3, BI_BITFIELDS, 40, f565), [](BmpSpec& s) { s.gap = 2; }), pd16Bit},
      {"gap after a core table", With(Indexed(4, 5, 3), [](BmpSpec& s) { s.headerSize = 12; s.gap = 5; }), pd4Bit},
      {"8-bit table of 16 without a stated count",
       With(Indexed(8, 5, 3, 16), [](BmpSpec& s) { s.clrUsed = 0; }), pd8Bit},
      {"core 8-bit table of 7 entries",
       With(Indexed(8, 5, 3, 7), [](BmpSpec& s) { s.headerSize = 12; }), pd8Bit},
      {"table of 300 entries: the first 256 count",
       With(Indexed(8, 16, 16, 300), [](BmpSpec& s) { s.pixels = IndexPattern(16, 16, 256); }), pd8Bit},
      {"table of 300 entries without a pixel offset",
       With(Indexed(8, 16, 16, 300), [](BmpSpec& s) {
         // With no pixel offset, the pixels must be found after all 300 written entries, not after
         // the 256 that count as colours.
         s.pixels = IndexPattern(16, 16, 256);
         s.offBits = 0;
       }), pd8Bit},
      {"RLE8 with a gap", With(Rle(false, 12, 5), [](BmpSpec& s) { s.gap = 3; }), pdDevice},
      {"RLE8 with a table of 300 entries", With(Rle(false, 12, 5), [](BmpSpec& s) {
         // The same layout for RLE data: the compressed stream starts after the whole 300-entry
         // table.
         s.colors = DistinctColors(300);
         s.offBits = 0;
       }), pdDevice},
      {"RLE4 with a short table", With(Rle(true, 12, 5), [](BmpSpec& s) {
         // Six entries are written while the header states no count.
         s.colors.resize(6);
         s.clrUsed = 0;
       }), pdDevice},
  };
}

}  // namespace

// This proves that the 23 x 6 RLE fixtures used below reach every escape code at both 4 and 8
// bits, so the pixel test covers them all.
TEST(BmpReader, RunLengthFixturesUseEveryCode) {
  for (bool rle4 : {false, true}) {
    const BmpSpec s = Rle(rle4, 23, 6);
    const RleCodes codes = CountRleCodes(EncodePixels(s), rle4);
    ExpectEveryRleCode(codes);
  }
}

// The size is asserted before comparing, so the index loop cannot run past want.
TEST(BmpReader, ReadsEveryVariantPixelForPixel) {
  for (const auto& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(f.spec)));
    EXPECT_EQ(bitmap.Width(), f.spec.width);
    // A top-down file reports its height as a positive number.
    EXPECT_EQ(bitmap.Height(), f.spec.height < 0 ? -f.spec.height : f.spec.height);
    EXPECT_EQ(bitmap.PixelDepth(), f.depth);
    EXPECT_FALSE(bitmap.Empty());
    const auto want = ExpectedColors(f.spec);
    const auto got = PictureOf(bitmap);
    ASSERT_EQ(got.size(), want.size());
    size_t wrong = 0;
    // Reporting stops after five wrong pixels, so a badly read fixture does not flood the log.
    for (size_t i = 0; i < got.size() && wrong < 5; ++i) {
      if (got[i] != want[i]) {
        ++wrong;
        ADD_FAILURE() << "pixel " << i % f.spec.width << "," << i / f.spec.width << ": " << std::hex << got[i]
                      << " instead of " << want[i];
      }
    }
  }
}

// The same fixtures, read from a stream that holds other bytes before the file:
// offsets in the file count from its own start.
TEST(BmpReader, OffsetsCountFromTheFilesStart) {
  // Only the 40000-row core fixture is taller than 1000 rows, so it is the one left out.
  for (const auto& f : Fixtures()) {
    if (f.spec.height > 1000) continue;
    SCOPED_TRACE(f.name);
    TBitmap bitmap;
    // The third argument puts 9 other bytes before the file in the stream.
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(f.spec), 9));
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(f.spec));
  }
}

// bfOffBits outside the file's layout is ignored: pixels follow the table.
TEST(BmpReader, ImplausiblePixelOffsetsAreIgnored) {
  // The offsets are zero, 20 inside the headers, one byte short of the 40-byte header's end, and
  // far past the file. Each must be passed over in favour of the table's end.
  const BmpSpec base = Indexed(8, 5, 3, 16);
  for (uint32_t offset : {0u, 20u, 14u + 39u, 100000u}) {
    SCOPED_TRACE(offset);
    TBitmap bitmap;
    LoadBytes(bitmap, WriteBmp(With(base, [&](BmpSpec& s) { s.offBits = offset; })));
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(base));
  }
  // So are the file's very end and just past it: the pixels don't fit there.
  const auto file = WriteBmp(base);
  // An offset at the file's end or one past it leaves no room for the pixels, so it is ignored as
  // well.
  for (size_t offset : {file.size(), file.size() + 1}) {
    TBitmap bitmap;
    LoadBytes(bitmap, WriteBmp(With(base, [&](BmpSpec& s) { s.offBits = static_cast<uint32_t>(offset); })));
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(base));
  }
}

TEST(BmpReader, SmallFilesReadAsTheirBytesSay) {
  // 3 x 2 at 24 bits with size 0: the store holds the 24 file bytes in file order.
  BmpSpec s = Direct(24, 3, 2);
  // Each row is 3 x 3 = 9 bytes padded to 12, so two rows make 24. The returned stream position
  // ends exactly there.
  s.sizeImage = 0;
  const auto file = WriteBmp(s);
  TBitmap bitmap;
  const int64_t end = LoadBytes(bitmap, file);
  EXPECT_EQ(end, 54 + 24);
  // bmBits is the store's first byte. A bottom-up file's rows arrive in store order, so the bytes
  // match one for one.
  const uint8_t* bits = static_cast<const uint8_t*>(bitmap.Image().Section.dsBm.bmBits);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 24), std::vector<uint8_t>(file.begin() + 54, file.end()));
}

// A large store may lie on the pages of one deleted before it: rows that a
// file cut short lacks are black all the same.
TEST(BmpReader, RowsPastTheEndOfACutFileAreBlackOnReusedPages) {
  ReleaseSpareStores();  // none left by the tests before
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = 2731, h.biHeight = 1100, h.biPlanes = 1, h.biBitCount = 24;
  const size_t stride = StrideOf64(2731, 24);
  void* bits = nullptr;
  HBITMAP dirty = CreatePixelStoreToFill(&h, &bits);
  ASSERT_NE(dirty, nullptr);
  // Filling the pages with a non-zero byte before deleting them means any row the reader fails to
  // clear will show up.
  std::memset(bits, 0xAB, 1100 * stride);
  DeleteObject(dirty);

  auto file = WriteBmp(Direct(24, 2731, 1100));
  // Only the headers and the first 100 rows of the bottom-up file are kept.
  file.resize(54 + 100 * stride);  // the bottom 100 rows
  TBitmap cut;
  LoadBytes(cut, file);
  const auto* read = static_cast<const uint8_t*>(cut.Image().Section.dsBm.bmBits);
  // Unless the deleted store's pages come back, the zero check proves nothing, so the test stops
  // here in that case.
  ASSERT_EQ(read, bits);  // the deleted store's pages
  EXPECT_EQ(std::vector<uint8_t>(read, read + 100 * stride), std::vector<uint8_t>(file.begin() + 54, file.end()));
  const size_t rest = (1100 - 100) * stride;
  // All 1000 rows the cut file lacks must be zero.
  EXPECT_EQ(static_cast<size_t>(std::count(read + 100 * stride, read + 100 * stride + rest, 0)), rest);
  ReleaseSpareStores();
}

// The resolution fields are kept as written, even a negative one, and biClrUsed holds the written
// count of 20.
TEST(BmpReader, KeepsTheHeaderFieldsInTheRecord) {
  BmpSpec s = Indexed(8, 4, 2, 20);
  s.xPelsPerMeter = 3780;
  s.yPelsPerMeter = -7;
  s.clrImportant = 9;
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(s));
  const auto& info = bitmap.Image().Section.dsBmih;
  EXPECT_EQ(info.biSize, 40u);
  EXPECT_EQ(info.biXPelsPerMeter, 3780);
  EXPECT_EQ(info.biYPelsPerMeter, -7);
  EXPECT_EQ(info.biClrUsed, 20u);
  EXPECT_EQ(info.biClrImportant, 9u);
  EXPECT_FALSE(bitmap.Image().CoreHeader);

  BmpSpec core = Indexed(4, 3, 3);
  core.headerSize = 12;
  LoadBytes(bitmap, WriteBmp(core));
  EXPECT_TRUE(bitmap.Image().CoreHeader);
  // A 4-bit core file states no count, so the record holds the full 16 entries it read.
  EXPECT_EQ(bitmap.Image().Section.dsBmih.biClrUsed, 16u);
}

// A palette comes with any colour table, including a 24-bit file's, and never without one.
TEST(BmpReader, PaletteAndChangeNotification) {
  struct Case {
    std::string name;
    BmpSpec spec;
    bool palette;
  };
  const std::vector<Case> cases = {
      {"8-bit", Indexed(8, 3, 3), true},
      {"24-bit", Direct(24, 3, 3), false},
      {"24-bit with a table", With(Direct(24, 3, 3), [](BmpSpec& s) { s.colors = DistinctColors(5); }), true},
      {"RLE8", Rle(false, 12, 5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    int changes = 0;
    // sender must be the bitmap itself.
    bitmap.OnChange = [&](TGraphic* sender) {
      EXPECT_EQ(sender, &bitmap);
      ++changes;
    };
    LoadBytes(bitmap, WriteBmp(c.spec));
    // One load raises exactly one notice, however the file is laid out.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(bitmap.Modified);
    EXPECT_EQ(bitmap.PaletteModified, c.palette);
    EXPECT_EQ(bitmap.Palette() != nullptr, c.palette);
  }
}

TEST(BmpReader, EmptyStreamGivesAnEmptyBitmapWithoutNotice) {
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(Direct(24, 2, 2)));
  int changes = 0;
  // The handler is set after the first load, so only the empty load's notice, if any, is counted.
  bitmap.OnChange = [&](TGraphic*) { ++changes; };
  // Empty input clears the earlier 2 x 2 image without raising a notice.
  LoadBytes(bitmap, {});
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(changes, 0);

  // A stream already at its end reads the same.
  LoadBytes(bitmap, WriteBmp(Direct(24, 2, 2)));
  // The stream is not rewound after WriteBuffer, so ReadBmpStream starts at its end and finds
  // nothing.
  TMemoryStream stream;
  const auto file = WriteBmp(Direct(24, 2, 2));
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  bitmap.ReadBmpStream(stream);
  EXPECT_TRUE(bitmap.Empty());
}

TEST(BmpReader, CompressedImageKeepsTheWholeFile) {
  BmpSpec s = Rle(false, 12, 5);
  s.gap = 3;
  s.trailing = 11;
  const auto file = WriteBmp(s);
  TBitmap bitmap;
  // With 5 bytes before the file, a compressed read leaves the source at its very end, past the
  // trailing bytes. Uncompressed reads stop at their pixels instead, as the last test shows.
  const int64_t end = LoadBytes(bitmap, file, 5);
  EXPECT_EQ(end, static_cast<int64_t>(5 + file.size()));  // the source stands at its end
  TMemoryStream* saved = bitmap.Image().SavedFile.get();
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->Size(), static_cast<int64_t>(file.size()));
  // The saved copy holds the file alone, from its first byte through the gap and the trailing
  // bytes, without the 5 bytes before it.
  EXPECT_EQ(std::vector<uint8_t>(saved->Memory(), saved->Memory() + saved->Size()), file);
  EXPECT_EQ(bitmap.PixelDepth(), pdDevice);

  // A first change drops it; an uncompressed image never has one.
  bitmap.RowAddress(0);
  EXPECT_EQ(bitmap.Image().SavedFile, nullptr);
  LoadBytes(bitmap, WriteBmp(Indexed(8, 3, 3)));
  EXPECT_EQ(bitmap.Image().SavedFile, nullptr);
}

TEST(BmpReader, ReadsNoFurtherThanThePixels) {
  // Trailing bytes after the stated size stay unread...
  BmpSpec s = Indexed(4, 5, 2);
  s.trailing = 37;
  auto file = WriteBmp(s);
  TBitmap bitmap;
  // A row of five 4-bit pixels is 3 bytes padded to 4, so two rows are 8 and reading stops 37
  // bytes before the end.
  EXPECT_EQ(LoadBytes(bitmap, file), static_cast<int64_t>(file.size() - 37));
  // ...and so are those past the store when the stated size is larger than it.
  s = Direct(24, 2, 2);
  // A 2 x 2 24-bit store is two rows of 6 bytes padded to 8, 16 in all. The read stops there even
  // though the stated size is 4000.
  s.sizeImage = 4000;
  s.trailing = 300;
  file = WriteBmp(s);
  EXPECT_EQ(LoadBytes(bitmap, file), 54 + 16);
}
