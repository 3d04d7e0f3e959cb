// Where the pixels start when the file header's offset disagrees with the
// colour table: an offset before the table is no offset at all; one at the
// table's start or inside its first entry leaves no whole entry; one past a
// gap after the table skips the gap, but only when every pixel still fits in
// the file after it.
#include <gtest/gtest.h>

#include <string>

#include "tests/graphics/bmp_test_support.h"

namespace picvert {
namespace {

using testing::BmpSpec;
using testing::LoadBytes;
using testing::PictureOf;
using testing::WriteBmp;

constexpr uint32_t kTableStart = 14 + 40;  // file header, info header

// 4 x 2 pixels of 8 bits through a table of four colours.
BmpSpec Indexed() {
  BmpSpec s;
  s.width = 4;
  s.height = 2;
  s.bitCount = 8;
  s.colors = {0xC01020, 0x20C010, 0x1020C0, 0x808080};
  s.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  return s;
}
const std::vector<uint32_t> kIndexedPicture = {0xC01020, 0x20C010, 0x1020C0, 0x808080,
                                               0x808080, 0x1020C0, 0x20C010, 0xC01020};

// 3 x 2 pixels of 24 bits: no table, the pixels right after the header.
BmpSpec Direct() {
  BmpSpec s;
  s.width = 3;
  s.height = 2;
  s.pixels = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x102030};
  return s;
}

std::vector<uint32_t> Load(const BmpSpec& s) {
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(s));
  return PictureOf(bitmap);
}

TEST(PixelOffset, AnOffsetBeforeTheTableIsIgnored) {
  BmpSpec s = Indexed();
  s.offBits = kTableStart - 1;
  EXPECT_EQ(Load(s), kIndexedPicture);
  s = Direct();
  s.offBits = kTableStart - 1;
  EXPECT_EQ(Load(s), Direct().pixels);
}

TEST(PixelOffset, AtTheTablesStartOrInsideItsFirstEntryTheWholeTableIsKept) {
  // Writers that put the offset right after the header (54) are known: the
  // bytes after the whole table still hold every pixel, so the table stays
  // whole and the pixels are read after it.
  for (uint32_t past : {0u, 1u, 2u, 3u}) {
    BmpSpec s = Indexed();
    s.offBits = kTableStart + past;
    EXPECT_EQ(Load(s), kIndexedPicture) << past << " bytes past the table's start";
  }
}

TEST(PixelOffset, OneToThreeBytesPastTheTableAreSkipped) {
  for (uint32_t gap : {1u, 2u, 3u}) {
    BmpSpec s = Indexed();
    s.gap = gap;  // bytes of 0xEE: read as pixels they would be black
    s.offBits = kTableStart + 16 + gap;
    EXPECT_EQ(Load(s), kIndexedPicture) << gap << " bytes after the table";

    s = Direct();
    s.gap = gap;
    s.offBits = kTableStart + gap;
    EXPECT_EQ(Load(s), Direct().pixels) << gap << " bytes after the header";
  }
  // At the table's end exactly, as most writers put it.
  BmpSpec s = Indexed();
  s.offBits = kTableStart + 16;
  EXPECT_EQ(Load(s), kIndexedPicture);
}

TEST(PixelOffset, AGapIsSkippedOnlyWhenThePixelsStillFitAfterIt) {
  // A 4 x 4 picture of 24 bits (48 bytes): an offset 6 bytes past where the
  // pixels are would leave 42, so the pixels are read where the headers put them.
  BmpSpec s;
  s.width = 4;
  s.height = 4;
  for (uint32_t i = 0; i < 16; ++i) s.pixels.push_back(0x102030 * (i + 1) & 0xFFFFFF);
  s.offBits = kTableStart + 6;
  EXPECT_EQ(Load(s), s.pixels);
  // Indexed, an offset past the end of the table by as many bytes as the file
  // lacks, or by the whole pixel data.
  for (uint32_t past : {1u, 8u}) {
    BmpSpec t = Indexed();
    t.offBits = kTableStart + 16 + past;
    EXPECT_EQ(Load(t), kIndexedPicture) << past << " bytes past the table";
  }
  // The same gap with the pixels all there after it is skipped; a last row
  // without its padding still counts as all there.
  s.gap = 6;
  EXPECT_EQ(Load(s), s.pixels);
  BmpSpec d = Direct();
  d.gap = 2;
  d.offBits = kTableStart + 2;
  d.cutTo = kTableStart + 2 + 12 + 9;
  EXPECT_EQ(Load(d), Direct().pixels);
}

}  // namespace
}  // namespace picvert
