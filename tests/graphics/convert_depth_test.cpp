// Every source encoding converted to other depths, pixel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "graphics/bitmap.h"
#include "tests/support/make_bitmap.h"

namespace picvert {
namespace {

using testing::MakeDeviceBitmap;
using testing::MakeStoreBitmap;
using testing::Pixel24;
using testing::Spec;
using testing::StoreSpec;

// One row of the table: a stored image, whether it is first turned into a device image, and the
// colours expected after conversion to 24 bits, one per pixel.
struct To24Case {
  std::string name;
  StoreSpec spec;
  bool device;
  std::vector<uint32_t> expected;  // 0xRRGGBB, top row first
};

// Takes the spec by value, so a fresh Spec(...) can be given its colour table and raw pixel bytes
// in one expression.
StoreSpec With(StoreSpec s, std::vector<uint32_t> colors, std::vector<uint8_t> bytes) {
  s.colors = std::move(colors);
  s.bytes = std::move(bytes);
  return s;
}

// The bytes of each case are padded to four per row and stored bottom row first unless the height
// is negative. For example, the 1-bit row 0b10110000, 0b01000000 gives indices 1,0,1,1,0,0,0,0,0,1
// for ten pixels. The 4-bit rows 0x01,0x20 (bottom) and 0x5A,0xF0 (top) give 0,1,2 and 5,10,15. In
// the 5-5-5 case, 0x0210 has fields 0, 16, 16, and 16 must widen to 0x84. 0x8000 stays black
// because its top bit is not in any field.
std::vector<To24Case> To24Cases() {
  // Shorthands for black and white in the expected pictures.
  const uint32_t k = 0x000000, w = 0xFFFFFF;
  return {
      {"1-bit, two bytes a row", With(Spec(10, 1, 1), {0x112233, 0xAABBCC}, {0b10110000, 0b01000000, 0, 0}), false,
       {0xAABBCC, 0x112233, 0xAABBCC, 0xAABBCC, 0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0xAABBCC}},
      {"2-bit", With(Spec(5, 1, 2), {0x010203, 0x405060, 0x8090A0, 0xF0E0D0}, {0b00011011, 0b11000000, 0, 0}), false,
       {0x010203, 0x405060, 0x8090A0, 0xF0E0D0, 0xF0E0D0}},
      {"4-bit, bottom-up", With(Spec(3, 2, 4), {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006, 0x000007,
                                                0x000008, 0x000009, 0x00000A, 0x00000B, 0x00000C, 0x00000D, 0x00000E,
                                                0x00000F, 0x123456},
                                {0x5A, 0xF0, 0, 0, 0x01, 0x20, 0, 0}),
       false, {0x000001, 0x000002, 0x000003, 0x000006, 0x00000B, 0x123456}},
      {"8-bit, index past a short table is black", With(Spec(3, -1, 8), {0x102030, 0x405060, 0x708090}, {2, 7, 0, 0}),
       false, {0x708090, k, 0x102030}},
      {"16-bit 5-5-5", With(Spec(6, 1, 16), {}, {0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x7C, 0x10, 0x02, 0x01, 0x00}),
       false, {k, w, k, 0xFF0000, 0x008484, 0x000008}},
      {"16-bit 5-6-5 masks",
       With(Spec(6, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}), {},
            {0xFF, 0xFF, 0xE0, 0x07, 0x20, 0x00, 0x00, 0x04, 0x00, 0xF8, 0x00, 0x00}),
       false, {w, 0x00FF00, 0x000400, 0x008200, 0xFF0000, k}},
      {"16-bit 5-5-5 masks", With(Spec(2, 1, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}), {}, {0xFF, 0x7F, 0x00, 0x80}),
       false, {w, k}},
      {"32-bit 10-bit masks",
       With(Spec(3, 1, 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}), {},
            {0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0xC0}),
       false, {w, 0x800000, k}},
      {"32-bit swapped masks", With(Spec(1, 1, 32, BI_BITFIELDS, {0x0000FF, 0x00FF00, 0xFF0000}), {}, {0x11, 0x22, 0x33, 0x44}),
       false, {0x112233}},
      {"32-bit", With(Spec(2, 1, 32), {}, {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0x00}), false, {0x332211, w}},
      {"device image from 8-bit rows", With(Spec(2, 2, 8), {0xABCDEF, 0x010101}, {1, 0, 0, 0, 0, 1, 0, 0}), true,
       {0xABCDEF, 0x010101, 0x010101, 0xABCDEF}},
      {"device image from run-length data", With(Spec(3, 2, 8, BI_RLE8), {0x000000, 0x0000FF, 0x00FF00},
                                                 {0x03, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}),
       true, {0x00FF00, 0x00FF00, k, 0x0000FF, 0x0000FF, 0x0000FF}},
  };
}

TEST(ConvertDepth, EverySourceGivesExactColoursAt24Bits) {
  for (const To24Case& c : To24Cases()) {
    SCOPED_TRACE(c.name);
    auto b = c.device ? MakeDeviceBitmap(c.spec) : MakeStoreBitmap(c.spec);
    b->SetPixelDepth(pd24Bit);
    ASSERT_EQ(b->PixelDepth(), pd24Bit);
    const int32_t rows = b->Height();
    ASSERT_EQ(static_cast<size_t>(b->Width() * rows), c.expected.size());
    // With more than one row the 24-bit result must be bottom-up, so the next row lies one padded
    // row lower in memory. A width of 3 gives 9 bytes padded to 12, so -12. With a single row, 1 %
    // rows is 0 and the difference is 0.
    EXPECT_EQ(b->RowAddress(1 % rows) - b->RowAddress(0), rows > 1 ? -(b->Width() * 3 + 3) / 4 * 4 : 0);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < b->Width(); ++x)
        EXPECT_EQ(Pixel24(*b, x, y), c.expected[y * b->Width() + x]) << "pixel " << x << "," << y;
  }
}

// A 24-bit bottom-up picture of the given colours in one row.
std::unique_ptr<TBitmap> Row24(const std::vector<uint32_t>& colors) {
  // Pads the row to a multiple of four bytes (5 colours: 15 bytes, so 16) and stores each colour
  // as blue, green, red.
  StoreSpec s = Spec(static_cast<int32_t>(colors.size()), 1, 24);
  s.bytes.assign((colors.size() * 3 + 3) / 4 * 4, 0);
  for (size_t i = 0; i < colors.size(); ++i) {
    s.bytes[3 * i] = static_cast<uint8_t>(colors[i]);
    s.bytes[3 * i + 1] = static_cast<uint8_t>(colors[i] >> 8);
    s.bytes[3 * i + 2] = static_cast<uint8_t>(colors[i] >> 16);
  }
  return MakeStoreBitmap(s);
}

// Reads the index of pixel x from a packed row, leftmost pixel in the highest bits; bits must
// divide 8. For bits 4 and x 17, the pixel is in byte 8, shifted by 0, so it is the low nibble.
int IndexAt(const uint8_t* row, int x, int bits) {
  int perByte = 8 / bits;
  return (row[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
}

// Reads up to 256 entries of the store's colour table; n is the count actually returned, so the
// vector's size shows the table's size.
std::vector<uint32_t> TableOf(TBitmap& b) {
  RGBQUAD t[256];
  int n = GetDIBColorTable(b.Image().StoreHandle, 0, 256, t);
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back((uint32_t{t[i].rgbRed} << 16) | (t[i].rgbGreen << 8) | t[i].rgbBlue);
  return out;
}

std::vector<uint32_t> EntriesOf(HPALETTE p) {
  PALETTEENTRY e[256];
  int n = GetPaletteEntries(p, 0, 256, e);
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back((uint32_t{e[i].peRed} << 16) | (e[i].peGreen << 8) | e[i].peBlue);
  return out;
}

// Order matters: the 4-bit test expects colour i of this list to become index i.
const std::vector<uint32_t> kStandard16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                           0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

TEST(ConvertDepth, FourBitsUseTheStandardColours) {
  EXPECT_EQ(EntriesOf(StandardPalette16()), kStandard16);
  std::vector<uint32_t> colors = kStandard16;
  colors.push_back(0xF8F8F8);  // nearest: white
  colors.push_back(0x900000);  // nearest: maroon
  auto b = Row24(colors);
  b->SetPixelDepth(pd4Bit);
  ASSERT_EQ(b->PixelDepth(), pd4Bit);
  EXPECT_EQ(TableOf(*b), kStandard16);
  EXPECT_TRUE(b->PaletteModified);
  const uint8_t* row = b->RowAddress(0);
  // Because the input row is the table itself in order, each pixel must land on its own index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(IndexAt(row, i, 4), i);
  EXPECT_EQ(IndexAt(row, 16, 4), 15);
  EXPECT_EQ(IndexAt(row, 17, 4), 1);
}

TEST(ConvertDepth, EightBitsUseTheHalftonePalette) {
  HPALETTE halftone = CreateHalftonePalette();
  std::vector<uint32_t> entries = EntriesOf(halftone);
  // Only the copied entries are used afterwards, so the palette can be released at once.
  DeleteObject(halftone);
  ASSERT_EQ(entries.size(), 256u);
  auto b = Row24({0x33CC66, 0x34CB65, 0x000000, 0xFFFFFF, 0x808080});
  b->SetPixelDepth(pd8Bit);
  ASSERT_EQ(b->PixelDepth(), pd8Bit);
  EXPECT_EQ(TableOf(*b), entries);
  EXPECT_EQ(EntriesOf(b->Palette()), entries);
  const uint8_t* row = b->RowAddress(0);
  EXPECT_EQ(entries[row[0]], 0x33CC66u);
  // 0x34CB65 is one step off 0x33CC66 in each channel yet must share its index: the match is to
  // the nearest entry, not exact.
  EXPECT_EQ(row[1], row[0]);
  EXPECT_EQ(entries[row[2]], 0x000000u);
  EXPECT_EQ(entries[row[3]], 0xFFFFFFu);
  EXPECT_EQ(entries[row[4]], 0x808080u);
}

TEST(ConvertDepth, OneBitIsBlackAndWhiteUnlessTheImageHasAPalette) {
  // A device image, and a true-colour store without a palette: black, then white.
  for (bool device : {true, false}) {
    // Used only for the device case; the store case builds the same four colours as a 24-bit row.
    StoreSpec s = With(Spec(4, 1, 8), {0x101010, 0xF0F0F0, 0x7F7F7F, 0x818181}, {0, 1, 2, 3});
    auto b = device ? MakeDeviceBitmap(s) : Row24({0x101010, 0xF0F0F0, 0x7F7F7F, 0x818181});
    b->SetPixelDepth(pd1Bit);
    ASSERT_EQ(b->PixelDepth(), pd1Bit);
    EXPECT_EQ(TableOf(*b), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
    const uint8_t* row = b->RowAddress(0);
    // The four 1-bit pixels sit in the high nibble: 0x101010 and 0x7F7F7F go black, 0xF0F0F0 and
    // 0x818181 go white, so the split lies between 0x7F and 0x81.
    EXPECT_EQ(row[0] >> 4, 0b0101) << device;
  }
  // An indexed store keeps the first two entries of its palette.
  auto b = MakeStoreBitmap(With(Spec(3, 1, 8), {0xFF0000, 0x0000FF, 0xEE0000}, {0, 1, 2, 0}));
  b->SetPixelDepth(pd1Bit);
  EXPECT_EQ(TableOf(*b), (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
  // Indices 0, 1, 2 map to red, blue and 0xEE0000. The last is nearest to red, giving bits 0,1,0.
  EXPECT_EQ(b->RowAddress(0)[0] >> 5, 0b010);
}

TEST(ConvertDepth, SixteenAndThirtyTwoBitTargets) {
  auto b = Row24({0xFFFFFF, 0x000000, 0x840884});
  b->SetPixelDepth(pd15Bit);
  ASSERT_EQ(b->PixelDepth(), pd15Bit);
  const uint8_t* r = b->RowAddress(0);
  // 0x840884 truncates to 5-bit fields 16, 1 and 16, so 16<<10 | 1<<5 | 16 = 0x4030, stored low
  // byte first as 0x30, 0x40.
  EXPECT_EQ(std::vector<uint8_t>(r, r + 6), (std::vector<uint8_t>{0xFF, 0x7F, 0x00, 0x00, 0x30, 0x40}));
  b->SetPixelDepth(pd16Bit);
  ASSERT_EQ(b->PixelDepth(), pd16Bit);
  r = b->RowAddress(0);
  EXPECT_EQ(r[0] | r[1] << 8, 0xFFFF);
  b->SetPixelDepth(pd32Bit);
  ASSERT_EQ(b->PixelDepth(), pd32Bit);
  r = b->RowAddress(0);
  // At 32 bits each pixel is blue, green, red and then a zero byte.
  EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00}));
  b->SetPixelDepth(pd24Bit);
  EXPECT_EQ(Pixel24(*b, 2, 0), 0x840884u);  // 5-bit fields widen back to the same bytes
}

// Going through a device image and back must keep 24-bit colours exactly.
TEST(ConvertDepth, BackToADeviceImage) {
  auto b = Row24({0x123456, 0xABCDEF});
  b->SetPixelDepth(pdDevice);
  EXPECT_EQ(b->PixelDepth(), pdDevice);
  EXPECT_TRUE(IsDeviceImage(b->Image().DeviceHandle));
  b->SetPixelDepth(pd24Bit);
  EXPECT_EQ(Pixel24(*b, 0, 0), 0x123456u);
  EXPECT_EQ(Pixel24(*b, 1, 0), 0xABCDEFu);
}

}  // namespace
}  // namespace picvert
