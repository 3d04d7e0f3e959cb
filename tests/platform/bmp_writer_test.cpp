// The test BMP writer: its files must be what they claim, or every reader test built on it is moot.
#include "tests/support/bmp_writer.h"
#include "tests/support/rle_expectations.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/pixels/rle_decoder.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

// Reads the little-endian 32-bit value at the offset; for example, bytes 4E 00 00 00 give 78.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }

// A seeded generator gives the same indices on every run, and the modulo keeps each index inside a
// table of that size.
std::vector<uint32_t> Indices(size_t n, uint32_t modulo, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& i : v) i = rng() % modulo;
  return v;
}

// Entry i is 0x010203 times (i + 1) within 24 bits, for example 0x010203 then 0x020406.
std::vector<uint32_t> Palette(size_t n) {
  std::vector<uint32_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>(0x010203 * (i + 1)) & 0xFFFFFF;
  return p;
}

}  // namespace

// A 3 x 2 picture at 24 bits has 9-byte rows padded to 12, so 24 pixel bytes follow the 14-byte
// file header and the 40-byte info header, giving 78 in all.
TEST(BmpWriter, WritesHeadersWhereTheFormatPutsThem) {
  BmpSpec s;
  s.width = 3;
  s.height = 2;
  s.pixels = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  const auto f = WriteBmp(s);
  ASSERT_EQ(f.size(), 54u + 24u);
  EXPECT_EQ(Le16(f, 0), 0x4D42u);
  EXPECT_EQ(Le32(f, 2), 78u);
  EXPECT_EQ(Le32(f, 10), 54u);
  EXPECT_EQ(Le32(f, 14), 40u);
  EXPECT_EQ(Le32(f, 18), 3u);
  EXPECT_EQ(Le32(f, 22), 2u);
  EXPECT_EQ(Le16(f, 26), 1u);
  EXPECT_EQ(Le16(f, 28), 24u);
  EXPECT_EQ(Le32(f, 34), 24u);
  // Bottom row first, blue green red.
  EXPECT_EQ(f[54], 0x0C);
  // The first stored pixel is 0x0A0B0C with its red byte at 56, and the top row starts at 66 after
  // three padding bytes, with the blue byte of 0x010203.
  EXPECT_EQ(f[56], 0x0A);
  EXPECT_EQ(f[66], 0x03);

  // A 12-byte core header stores its table as 3-byte entries (768 bytes) and its height in 16 bits
  // at offset 20; 2-byte rows pad to 4.
  BmpSpec core;
  core.headerSize = 12;
  core.bitCount = 8;
  core.width = 2;
  core.height = 40000;
  core.colors = Palette(256);
  const auto c = WriteBmp(core);
  EXPECT_EQ(Le32(c, 10), 14u + 12u + 768u);
  EXPECT_EQ(Le16(c, 20), 40000u);
  EXPECT_EQ(c.size(), 14u + 12u + 768u + 4u * 40000u);

  BmpSpec fields;
  fields.bitCount = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x07E0, 0x001F};
  // With a 40-byte header the masks follow it at 54, putting the pixels at 66; with a 108-byte
  // header they sit inside it, green at 14 + 44.
  auto f40 = WriteBmp(fields);
  EXPECT_EQ(Le32(f40, 54), 0xF800u);
  EXPECT_EQ(Le32(f40, 10), 66u);
  fields.headerSize = 108;
  auto f108 = WriteBmp(fields);
  EXPECT_EQ(Le32(f108, 14 + 44), 0x07E0u);
  EXPECT_EQ(Le32(f108, 10), 14u + 108u);

  BmpSpec shortTable;
  shortTable.bitCount = 8;
  shortTable.colors = Palette(16);
  EXPECT_EQ(Le32(WriteBmp(shortTable), 46), 16u);  // biClrUsed states a short table
  // The gap, the stored offset, clrUsed and the cut change what the file claims or holds, while
  // PixelDataOffset still gives the real place: 54 + 64 table bytes + 5.
  shortTable.gap = 5;
  shortTable.clrUsed = 0;
  shortTable.offBits = 7;
  shortTable.cutTo = 60;
  const auto g = WriteBmp(shortTable);
  EXPECT_EQ(Le32(g, 46), 0u);
  EXPECT_EQ(Le32(g, 10), 7u);
  EXPECT_EQ(g.size(), 60u);
  EXPECT_EQ(PixelDataOffset(shortTable), 54u + 64u + 5u);
}

// Every uncompressed format, decoded from its own bytes, gives back the colours written.
TEST(BmpWriter, ExpectedColorsAreTheColoursWritten) {
  // Channels that survive 5- and 6-bit fields exactly.
  const std::vector<uint32_t> rgb = {0x000000, 0xFFFFFF, 0x10FF00, 0x00FFE7, 0xF700EF, 0x0818FF};
  struct Case {
    uint16_t bits;
    uint32_t compression;
    uint32_t header;
    std::array<uint32_t, 3> masks;
  };
  // Each indexed depth, a core header, plain 16, 24 and 32 bits, and mask layouts in 40-, 108- and
  // 124-byte headers, each written bottom-up (3) and top-down (-3).
  const std::vector<Case> cases = {
      {1, 0, 40, {}},  {2, 0, 40, {}},  {4, 0, 40, {}},   {8, 0, 40, {}},
      {8, 0, 12, {}},  {24, 0, 40, {}}, {32, 0, 40, {}},  {16, 0, 40, {}},
      {16, 3, 40, {0xF800, 0x07E0, 0x001F}},  {16, 3, 108, {0x7C00, 0x03E0, 0x001F}},
      {32, 3, 124, {0x0000FF00, 0x00FF0000, 0xFF000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, compression " << c.compression << ", header " << c.header);
    for (int32_t height : {3, -3}) {
      BmpSpec s;
      s.width = 5;
      s.height = height;
      s.bitCount = c.bits;
      s.compression = c.compression;
      s.headerSize = c.header;
      s.masks = c.masks;
      std::vector<uint32_t> want(15);
      if (c.bits <= 8) {
        s.colors = Palette(size_t{1} << c.bits);
        s.pixels = Indices(15, 1u << c.bits, c.bits);
        for (size_t i = 0; i < 15; ++i) want[i] = s.colors[s.pixels[i]];
      } else {
        for (size_t i = 0; i < 15; ++i) s.pixels.push_back(rgb[i % rgb.size()]);
        want = s.pixels;
      }
      EXPECT_EQ(ExpectedColors(s), want);
    }
  }
}

TEST(BmpWriter, CutFileExpectsZeroBytesPastTheCut) {
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.pixels = {0x111111, 0x222222, 0x333333, 0x444444};
  // The bottom row takes 6 pixel bytes plus 2 padding bytes, so the cut keeps it whole and drops
  // the top row, whose colours are expected as 0.
  s.cutTo = 54 + 8;  // the bottom row and nothing of the top one
  EXPECT_EQ(ExpectedColors(s), (std::vector<uint32_t>{0, 0, 0x333333, 0x444444}));
}

// The encoder's data, run through the decoder, give the expected picture, and use every escape.
TEST(BmpWriter, RleEncoderRoundTripsAndUsesEveryEscape) {
  for (bool rle4 : {false, true}) {
    SCOPED_TRACE(rle4 ? "RLE4" : "RLE8");
    BmpSpec s;
    s.width = 300;
    s.height = 7;
    s.bitCount = rle4 ? 4 : 8;
    s.compression = rle4 ? 2 : 1;
    s.colors = Palette(rle4 ? 16 : 256);
    // Index 0 is the one written as skips, so the all-zero rows and ends below exercise the skip
    // escapes.
    s.rleSkipIndex = 0;
    // Rows of noise, long runs, long skips (also across rows) and a skipped top.
    std::mt19937 rng(9);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 300; ++x) {
        uint32_t v;
        if (y == 0) v = 0;
        else if (y == 1) v = x < 290 ? 0 : 3;
        else if (y == 2) v = x > 280 ? 0 : (x / 40) % 3 + 1;
        else if (y == 4) v = x < 10 || x > 270 ? 0 : 5;
        else v = rng() % (rle4 ? 16 : 256);
        s.pixels.push_back(v);
      }
    }
    const auto data = EncodePixels(s);
    std::vector<RGBQUAD> table;
    for (uint32_t c : s.colors) table.push_back({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    // Pre-zeroed, so skipped pixels read as 0, as ExpectedColors expects.
    std::vector<uint32_t> decoded(300 * 7, 0);
    DecodeRle(data.data(), data.size(), rle4, 300, 7, table.data(), static_cast<uint32_t>(table.size()),
              decoded.data());
    const auto want = ExpectedColors(s);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 300; ++x) {
        // The spec lists rows top first, while the decoder's buffer holds the bottom row first,
        // hence row 6 - y.
        ASSERT_EQ(decoded[(6 - y) * 300 + x], want[y * 300 + x]) << x << "," << y;
      }
    }
    // Counts which escape codes the data used; the check fails unless every kind appears.
    const RleCodes codes = CountRleCodes(data, rle4);
    ExpectEveryRleCode(codes);
  }
}
