// What the reader refuses, with which exception and message, and that a refusal
// changes nothing and leaves nothing behind.
#include "graphics/bmp/bmp_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/graphics/bmp_test_support.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

// Tells which exception family a case expects; ExpectRaised checks each family in its own catch.
enum class Raised { ReadError, InvalidGraphic, OSError };

// A 4x3 8-bit picture with a full 256-entry table, used as the base for damaged files.
BmpSpec Good8() {
  BmpSpec s;
  s.width = 4;
  s.height = 3;
  s.bitCount = 8;
  s.colors = DistinctColors(256);
  s.pixels = IndexPattern(4, 3, 256);
  return s;
}

// Bit count and header size come from BmpSpec's defaults.
BmpSpec Good24() {
  BmpSpec s;
  s.width = 4;
  s.height = 3;
  s.pixels = ColorPattern(4, 3);
  return s;
}

template <typename F>
std::vector<uint8_t> Written(BmpSpec s, F change) {
  change(s);
  return WriteBmp(s);
}

// Overwrites four bytes at the offset; the offset plus 4 must stay within the file.
void Put32(std::vector<uint8_t>& file, size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); }

std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, uint32_t v) {
  Put32(file, at, v);
  return file;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t size) {
  file.resize(size);
  return file;
}

struct FailureCase {
  std::string name;
  std::vector<uint8_t> file;
  Raised raised;
};

// Patched offsets follow the BMP layout: 10 is the pixel offset, 14 the header size, 18 the width,
// 22 the height, 28 the bit count and 46 the colour count. In "pixel bytes past 2^63", the offset
// 58 points one entry into the table, while width and height are 2^31 - 1 and the bit count is
// 65535. The product of those three passes 64 bits. The colour-count cases set the pixel offset to
// 0 so that the table cannot be cut down to fit.
std::vector<FailureCase> FailureCases() {
  const auto good8 = WriteBmp(Good8());
  const auto good24 = WriteBmp(Good24());
  std::vector<FailureCase> cases = {
      {"1 byte", Cut(good24, 1), Raised::ReadError},
      {"13 bytes", Cut(good24, 13), Raised::ReadError},
      {"signature BA", Patched(Cut(good24, 14), 0, 0x41 | 0x42 << 8), Raised::InvalidGraphic},
      {"signature MB", Patched(good24, 0, 0x4D | 0x42 << 8), Raised::InvalidGraphic},
      {"file header only", Cut(good24, 14), Raised::ReadError},
      {"ends inside the header size", Cut(good24, 16), Raised::ReadError},
      {"ends inside the info header", Cut(good24, 40), Raised::ReadError},
      {"ends inside the core header",
       Cut(Written(Good8(), [](BmpSpec& s) { s.headerSize = 12; }), 22), Raised::ReadError},
      {"header size 0", Patched(good24, 14, 0), Raised::ReadError},
      {"header size 4", Patched(good24, 14, 4), Raised::ReadError},
      {"header size 13", Patched(good24, 14, 13), Raised::ReadError},
      {"header size 15", Patched(good24, 14, 15), Raised::ReadError},
      {"short OS/2 header with bit fields at 16 bits",
       Written(Good24(), [](BmpSpec& s) { s.headerSize = 20; s.bitCount = 16; s.compression = BI_BITFIELDS; }), Raised::ReadError},
      {"short OS/2 header with compression 5",
       Written(Good24(), [](BmpSpec& s) { s.headerSize = 20; s.compression = BI_PNG; }), Raised::ReadError},
      {"header size past the data", Patched(good24, 14, static_cast<uint32_t>(good24.size())), Raised::ReadError},
      {"header size 2^32 - 1", Patched(good24, 14, 0xFFFFFFFF), Raised::ReadError},
      {"header size 2^31", Patched(good24, 14, 0x80000000), Raised::ReadError},
      {"planes 2", Written(Good24(), [](BmpSpec& s) { s.planes = 2; }), Raised::InvalidGraphic},
      {"planes 0", Written(Good8(), [](BmpSpec& s) { s.planes = 0; }), Raised::InvalidGraphic},
      {"core planes 2", Written(Good8(), [](BmpSpec& s) { s.headerSize = 12; s.planes = 2; }), Raised::InvalidGraphic},
      {"RLE8 planes 3",
       Written(Good8(), [](BmpSpec& s) { s.compression = BI_RLE8; s.planes = 3; }), Raised::InvalidGraphic},
      {"masks cut short",
       Cut(Written(Good24(), [](BmpSpec& s) { s.bitCount = 16; s.compression = BI_BITFIELDS; s.masks = {0xF800, 0x7E0, 0x1F}; }), 60),
       Raised::ReadError},
      {"colour table cut short", Cut(good8, 54 + 500), Raised::ReadError},
      {"core colour table cut short", Cut(Written(Good8(), [](BmpSpec& s) { s.headerSize = 12; }), 26 + 700), Raised::ReadError},
      // Without a pixel offset to cut it to, a table the file can't hold is refused.
      {"colour count past the data", Patched(Patched(good8, 46, 100000), 10, 0), Raised::ReadError},
      {"colour count 2^31 - 1", Patched(Patched(good8, 46, 0x7FFFFFFF), 10, 0), Raised::ReadError},
      {"colour count negative", Patched(good8, 46, 0x80000000), Raised::InvalidGraphic},
      {"colour count -1", Patched(good8, 46, 0xFFFFFFFF), Raised::InvalidGraphic},
      // Sizes and bit count whose pixel bytes pass 64 bits, met while the
      // offset inside the table is weighed (found by fuzzing).
      {"pixel bytes past 2^63",
       Patched(Patched(Patched(Patched(good8, 10, 54 + 4), 18, 0x7FFFFFFF), 22, 0x7FFFFFFF), 28, 0xFFFF),
       Raised::InvalidGraphic},
      {"width 0", Written(Good24(), [](BmpSpec& s) { s.width = 0; }), Raised::InvalidGraphic},
      {"width -3", Patched(good24, 18, static_cast<uint32_t>(-3)), Raised::InvalidGraphic},
      {"width -2^31", Patched(good24, 18, 0x80000000), Raised::InvalidGraphic},
      {"core width 0", Written(Good8(), [](BmpSpec& s) { s.headerSize = 12; s.width = 0; }), Raised::InvalidGraphic},
      {"height 0", Patched(good24, 22, 0), Raised::InvalidGraphic},
      {"height -2^31", Patched(good24, 22, 0x80000000), Raised::InvalidGraphic},
      {"bit count 0", Written(Good24(), [](BmpSpec& s) { s.bitCount = 0; }), Raised::InvalidGraphic},
      {"bit count 3", Written(Good8(), [](BmpSpec& s) { s.bitCount = 3; }), Raised::InvalidGraphic},
      {"bit count 48", Written(Good24(), [](BmpSpec& s) { s.bitCount = 48; }), Raised::InvalidGraphic},
      {"bit count 64 with bit fields", Written(Good24(), [](BmpSpec& s) { s.bitCount = 64; s.compression = BI_BITFIELDS; }), Raised::InvalidGraphic},
      {"core bit count 64", Written(Good24(), [](BmpSpec& s) { s.headerSize = 12; s.bitCount = 64; }), Raised::InvalidGraphic},
      {"bit fields at 24 bits", Written(Good24(), [](BmpSpec& s) { s.compression = BI_BITFIELDS; }), Raised::InvalidGraphic},
      {"compression 7", Written(Good24(), [](BmpSpec& s) { s.compression = 7; }), Raised::InvalidGraphic},
      {"RLE24 top-down", Written(Good24(), [](BmpSpec& s) { s.compression = BCA_RLE24; s.height = -3; }), Raised::InvalidGraphic},
      {"Huffman 1D top-down",
       Written(Good8(), [](BmpSpec& s) { s.bitCount = 1; s.colors.resize(2); s.compression = BCA_HUFFMAN1D; s.height = -3; }),
       Raised::InvalidGraphic},
      {"alpha bit fields at 24 bits", Written(Good24(), [](BmpSpec& s) { s.compression = BI_ALPHABITFIELDS; }), Raised::InvalidGraphic},
      {"compression 2^32 - 1", Written(Good24(), [](BmpSpec& s) { s.compression = 0xFFFFFFFF; }), Raised::InvalidGraphic},
      {"RLE8 at 4 bits", Written(Good8(), [](BmpSpec& s) { s.bitCount = 4; s.colors.resize(16); s.compression = BI_RLE8; }),
       Raised::InvalidGraphic},
      {"RLE4 at 8 bits", Written(Good8(), [](BmpSpec& s) { s.compression = BI_RLE4; }), Raised::InvalidGraphic},
      {"RLE8 top-down", Written(Good8(), [](BmpSpec& s) { s.compression = BI_RLE8; s.height = -3; }), Raised::InvalidGraphic},
      {"RLE8 width 0", Written(Good8(), [](BmpSpec& s) { s.compression = BI_RLE8; s.width = 0; }), Raised::InvalidGraphic},
      // The pixel services refuse a store past their limit, given a row of pixels.
      {"store too large", Written(Good24(), [](BmpSpec& s) { s.width = 100000; s.height = 100000; s.pixelData = std::vector<uint8_t>(300000); s.sizeImage = 0; }),
       Raised::OSError},
      // Uncompressed data short of one whole row are no picture.
      {"no pixel data", Cut(good24, 54), Raised::InvalidGraphic},
      {"less than a row of pixel data", Cut(good24, 54 + 11), Raised::InvalidGraphic},
      {"core header, less than a row of pixel data",
       Cut(Written(Good8(), [](BmpSpec& s) { s.headerSize = 12; }), 26 + 768 + 3), Raised::InvalidGraphic},
      {"stated size less than a row", Written(Good24(), [](BmpSpec& s) { s.sizeImage = 11; }), Raised::InvalidGraphic},
      {"60 bytes that claim 30000 x 30000 pixels",
       Written(Good24(), [](BmpSpec& s) { s.width = 30000; s.height = 30000; s.pixelData = std::vector<uint8_t>(6); s.sizeImage = 0; }),
       Raised::InvalidGraphic},
      {"1-bit, 2 bytes that claim 30000 x 30000 pixels", Written(Good24(), [](BmpSpec& s) {
         // One colour and two bytes of data for a 30000 by 30000 1-bit picture: far less than one
         // whole row.
         s.width = 30000, s.height = 30000, s.bitCount = 1, s.colors = {0x102030}, s.clrUsed = 1;
         s.pixelData = std::vector<uint8_t>(2);
         s.sizeImage = 0;
       }), Raised::InvalidGraphic},
      {"stride too large", Written(Good24(), [](BmpSpec& s) { s.width = 0x7FFFFFFF; s.height = 1; s.pixelData = std::vector<uint8_t>(16); s.sizeImage = 0; }),
       Raised::InvalidGraphic},
      {"RLE image too large",
       Written(Good8(), [](BmpSpec& s) { s.compression = BI_RLE8; s.width = 60000; s.height = 60000; s.pixelData = std::vector<uint8_t>{0, 1}; }),
       Raised::OSError},
  };
  return cases;
}

// Each catch checks both the expected family and the exact message. The typeid test accepts only
// EInvalidGraphic itself, not a class derived from it. Any other std::exception is reported as a
// failure.
void ExpectRaised(const std::function<void()>& read, Raised raised) {
  try {
    read();
    ADD_FAILURE() << "nothing raised";
  } catch (const EReadError& e) {
    EXPECT_EQ(raised, Raised::ReadError) << e.what();
    EXPECT_STREQ(e.what(), "Stream read error");
  } catch (const EOSError& e) {
    EXPECT_EQ(raised, Raised::OSError) << e.what();
    EXPECT_EQ(e.ErrorCode(), ENOMEM);
    EXPECT_EQ(e.Message(), EOSError(ENOMEM).Message());
    // On Linux ENOMEM is 12, and the message begins with that code.
    EXPECT_EQ(e.Message().rfind("System Error.  Code: 12.\r\n", 0), 0u);
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(raised, Raised::InvalidGraphic) << e.what();
    EXPECT_EQ(typeid(e), typeid(EInvalidGraphic));
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
  } catch (const std::exception& e) {
    ADD_FAILURE() << typeid(e).name() << ": " << e.what();
  }
}

}  // namespace

TEST(BmpReaderFailures, EachRaisesItsOwnMessageAndChangesNothing) {
  for (const auto& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    // A valid picture is loaded first, so the refused load can be compared against it.
    LoadBytes(bitmap, WriteBmp(Good24()));
    const TBitmapImage* before = &bitmap.Image();
    const size_t liveBefore = LiveObjectCount();
    int changes = 0;
    bitmap.OnChange = [&](TGraphic*) { ++changes; };
    ExpectRaised([&] { LoadBytes(bitmap, c.file); }, c.raised);
    EXPECT_EQ(&bitmap.Image(), before);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(Good24()));
    EXPECT_EQ(LiveObjectCount(), liveBefore);
    // A refused load must leave the same holder, width and pixels, free whatever it made, and send
    // no change notice.
    EXPECT_EQ(changes, 0);
  }
}

// Compressed data keep their own rules: without a byte of them the picture is black.
TEST(BmpReaderFailures, CompressedDataWithoutBytesStillLoad) {
  for (uint32_t compression : {uint32_t{BI_RLE8}, BCA_HUFFMAN1D}) {
    SCOPED_TRACE(compression);
    BmpSpec s = Good8();
    s.width = 3000;
    // For Huffman 1D the spec is set to 1 bit, two colours and a 64-byte header.
    if (compression == BCA_HUFFMAN1D) s.bitCount = 1, s.colors.resize(2), s.headerSize = 64;
    s.compression = compression;
    s.pixelData = std::vector<uint8_t>{};
    s.sizeImage = 0;
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
    // 3000 by 3 pixels, all black.
    EXPECT_EQ(PictureOf(bitmap), std::vector<uint32_t>(3000 * 3, 0x000000));
  }
}

// Header sizes the reader accepts beyond the usual ones: all 40 fields present.
TEST(BmpReaderFailures, UnusualHeaderSizesReadWhole) {
  // 41, 52, 56, 64 and 200 lie between or beyond the usual sizes; each must give the same picture
  // as a 40-byte header.
  for (uint32_t size : {40u, 41u, 52u, 56u, 64u, 200u}) {
    SCOPED_TRACE(size);
    BmpSpec s = Good8();
    s.headerSize = size;
    TBitmap bitmap;
    LoadBytes(bitmap, WriteBmp(s));
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(s));
  }
}

// Valid files with their bytes changed at random, and cut at random: each one
// loads or raises one of the reader's errors, never touching memory it
// shouldn't (this suite runs under the sanitizers too).
TEST(BmpReaderFailures, DamagedFilesNeverReachOutsideTheirBuffers) {
  // The previous limit is saved and restored after the loop.
  const int64_t limit = PixelStoreLimit();
  SetPixelStoreLimit(4 << 20);  // damaged sizes meet a refusal, not a huge allocation
  std::vector<BmpSpec> seeds;
  seeds.push_back(Good8());
  seeds.push_back(Good24());
  BmpSpec core = Good8();
  core.headerSize = 12;
  seeds.push_back(core);
  BmpSpec fields = Good24();
  fields.bitCount = 32;
  fields.compression = BI_BITFIELDS;
  fields.headerSize = 108;
  fields.masks = {0xFF0000, 0xFF00, 0xFF};
  seeds.push_back(fields);
  // Every fourth pixel is set to index 0, the index passed as rleSkipIndex.
  for (bool rle4 : {false, true}) {
    BmpSpec rle;
    rle.width = 9;
    rle.height = 5;
    rle.bitCount = rle4 ? 4 : 8;
    rle.compression = rle4 ? BI_RLE4 : BI_RLE8;
    rle.colors = DistinctColors(rle4 ? 16 : 40);
    rle.pixels = IndexPattern(9, 5, rle4 ? 16 : 40);
    for (size_t i = 0; i < rle.pixels.size(); i += 4) rle.pixels[i] = 0;
    rle.rleSkipIndex = 0;
    seeds.push_back(rle);
  }
  // A fixed seed makes every run damage the files in the same way.
  std::mt19937 rng(2024);
  int loaded = 0, refused = 0;
  for (const auto& seed : seeds) {
    const auto file = WriteBmp(seed);
    for (int round = 0; round < 400; ++round) {
      auto damaged = file;
      // Each round makes between 1 and 4 byte edits.
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // Mostly the headers, where sizes and counts live.
        const size_t at = rng() % 3 ? rng() % std::min<size_t>(damaged.size(), 80) : rng() % damaged.size();
        // One edit in three writes 0xFF, which pushes a size or count field toward its largest
        // value.
        damaged[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
      }
      // One file in three is also cut to a random shorter length, possibly empty.
      if (rng() % 3 == 0) damaged.resize(rng() % damaged.size());
      TBitmap bitmap;
      try {
        LoadBytes(bitmap, damaged);
        // The pixels of each file that loads are also read, so that access to the decoded store is
        // exercised too.
        PictureOf(bitmap);
        ++loaded;
      } catch (const EReadError&) {
        ++refused;
      } catch (const EInvalidGraphic&) {
        ++refused;
      } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOMEM);
        ++refused;
      }
    }
  }
  SetPixelStoreLimit(limit);
  // The damage must produce both outcomes at least once.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

// RLE data that run and jump past every edge decode without harm.
TEST(BmpReaderFailures, RleDataPastEveryEdge) {
  struct Case {
    std::string name;
    bool rle4;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"run past the right edge", false, RleBuilder(false).Run(255, 3).Run(255, 4).EndOfBitmap().Bytes()},
      {"absolute run past the right edge", true,
       RleBuilder(true).Absolute(std::vector<uint8_t>(255, 7)).EndOfBitmap().Bytes()},
      {"delta past the top", false, RleBuilder(false).Delta(1, 200).Run(5, 3).Bytes()},
      {"delta past the right edge", false, RleBuilder(false).Delta(255, 0).Delta(255, 0).Run(9, 2).EndOfLine().Run(1, 5).Bytes()},
      {"end of line past the top", false,
       RleBuilder(false).EndOfLine().EndOfLine().EndOfLine().EndOfLine().EndOfLine().EndOfLine().Run(2, 2).Bytes()},
      {"absolute run cut short", false, RleBuilder(false).Raw({0x00, 0xFF, 0x01, 0x02}).Bytes()},
      {"delta cut short", true, RleBuilder(true).Raw({0x00, 0x02, 0x01}).Bytes()},
      {"no data", false, {}},
      {"one byte", true, {0x05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.width = 6;
    s.height = 4;
    s.bitCount = c.rle4 ? 4 : 8;
    s.compression = c.rle4 ? BI_RLE4 : BI_RLE8;
    // Ten colours for RLE8 cover every index these data use.
    s.colors = DistinctColors(c.rle4 ? 16 : 10);
    s.pixelData = c.data;
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
    // What lands inside the picture, top row first; -1 is black. Pixels past
    // the right edge are dropped, and whatever the data never reach stays black.
    const std::pair<std::string, std::vector<int>> inside[] = {
        {"run past the right edge", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                     -1, -1, -1, -1, -1, -1, 3, 3, 3, 3, 3, 3}},
        {"absolute run past the right edge", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7}},
        {"delta past the right edge", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                       5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"absolute run cut short", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                    -1, -1, -1, -1, -1, -1, 1, 2, -1, -1, -1, -1}},
    };
    const auto colors = DistinctColors(c.rle4 ? 16 : 10);
    // 6 by 4 = 24 pixels, all black unless the case appears in the table above. So the delta and
    // end-of-line cases that leave the top, the cut-short delta, and the cases with no data or one
    // byte expect black only.
    std::vector<uint32_t> expected(24, 0);
    // The table is written top row first, and the data start at the bottom row, so the runs land
    // in the last six entries. The second run past the right edge adds nothing, which shows that
    // pixels never wrap to the next row.
    for (const auto& [name, indices] : inside)
      if (name == c.name)
        for (size_t i = 0; i < 24; ++i) expected[i] = indices[i] < 0 ? 0 : colors[static_cast<size_t>(indices[i])];
    EXPECT_EQ(PictureOf(bitmap), expected);
  }
}
