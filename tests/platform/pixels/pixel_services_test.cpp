/*
 * Exercises the pixel services: colour-mask field arithmetic, zero-filled pixel stores built from
 * BITMAPINFO blocks, refusals and out-of-memory sizes, device images decoded into 32-bit pixels,
 * copies between images, palettes and the screen's format. Tests build a block with Describe, copy
 * masks or tables in at byte offsets, and read images back through GetObject, GetDIBits and
 * GetDIBColorTable. The store limit and the last error are process-wide, and LiveObjectCount shows
 * that failures allocate nothing.
 */
#include "platform/pixels/pixel_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/pixels/color_masks.h"
#include "platform/pixels/row_converters.h"

namespace picvert {
namespace {

// A BITMAPINFO block: the header (of headerSize bytes), masks, colour table.
struct Block {
  // 64 words hold a header of up to 256 bytes, then 3 mask words and up to 256 colour entries, all
  // zeroed.
  std::vector<uint32_t> words = std::vector<uint32_t>(64 + 3 + 256, 0);
  BITMAPINFOHEADER* Header() { return reinterpret_cast<BITMAPINFOHEADER*>(words.data()); }
  uint8_t* At(size_t offset) { return reinterpret_cast<uint8_t*>(words.data()) + offset; }
};

Block Describe(int32_t width, int32_t height, uint16_t bits, uint32_t compression = BI_RGB,
               uint32_t headerSize = 40) {
  Block b;
  *b.Header() = BITMAPINFOHEADER{headerSize, width, height, 1, bits, compression, 0, 0, 0, 0, 0};
  return b;
}

// Sets the process-wide store limit for one scope and resets it to INT32_MAX on leaving, so later
// tests run unlimited.
struct LimitGuard {
  explicit LimitGuard(int64_t bytes) { SetPixelStoreLimit(bytes); }
  ~LimitGuard() { SetPixelStoreLimit(INT32_MAX); }
};

TEST(ColorMasks, FieldsWidenByRepeatingTheirHighBits) {
  struct Case {
    uint32_t value;
    int from, to;
    uint32_t result;
  } cases[] = {
      {0, 5, 8, 0},       {31, 5, 8, 255},   {16, 5, 8, 0x84},  {1, 5, 8, 0x08},   {0, 6, 8, 0},
      {63, 6, 8, 255},    {32, 6, 8, 0x82},  {1, 6, 8, 0x04},   {1, 1, 8, 255},    {2, 2, 8, 0xAA},
      {0xAB, 8, 8, 0xAB}, {0x3FF, 10, 8, 0xFF}, {0x200, 10, 8, 0x80}, {0xFF, 8, 5, 31}, {0x84, 8, 5, 16},
      {0xFF, 8, 10, 0x3FF}, {0, 0, 8, 0},
  };
  // Widening repeats the field's bits from the top: 16 in 5 bits is 10000b, giving 10000100b =
  // 0x84, and 2 in 2 bits gives 10101010b = 0xAA. Narrowing keeps the top bits, so 0x84 taken to 5
  // bits gives 16, and a 0-bit field gives 0.
  for (const Case& c : cases) EXPECT_EQ(RescaleField(c.value, c.from, c.to), c.result) << c.value << "/" << c.from;

  // 0x07E0 sets bits 5 to 10, giving shift 5 and width 6; a full field reads as 255, and 255
  // writes back the whole mask.
  ColorField green = FieldOfMask(0x07E0);
  EXPECT_EQ(green.Shift, 5);
  EXPECT_EQ(green.Width, 6);
  EXPECT_EQ(FieldTo8(0x07E0, green), 255);
  EXPECT_EQ(FieldFrom8(255, green), 0x07E0u);
  ColorField top = FieldOfMask(0xFF000000);
  EXPECT_EQ(FieldTo8(0xAB000000, top), 0xAB);
  EXPECT_EQ(FieldTo8(0xFFFFFFFF, FieldOfMask(0)), 0);
}

TEST(PixelStores, EveryDescribedFormatIsBuiltZeroFilled) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
    uint32_t compression, headerSize;
    // Row bytes are rounded up to a multiple of 4: 3 pixels of 24 bits are 9 bytes, so 12; 9
    // pixels of 4 bits are 5 bytes, so 8.
    int32_t stride;
  } cases[] = {
      {3, 2, 24, BI_RGB, 40, 12},       {1, 2, 24, BI_RGB, 40, 4},         {9, -3, 1, BI_RGB, 40, 4},
      {5, 1, 2, BI_RGB, 40, 4},         {9, 1, 4, BI_RGB, 40, 8},          {5, 2, 8, BI_RGB, 108, 8},
      {3, 1, 16, BI_RGB, 40, 8},        {3, 1, 16, BI_BITFIELDS, 40, 8},   {3, -1, 16, BI_BITFIELDS, 124, 8},
      {2, 2, 32, BI_RGB, 124, 8},       {2, 2, 32, BI_BITFIELDS, 108, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits << " header " << c.headerSize);
    Block b = Describe(c.width, c.height, c.bits, c.compression, c.headerSize);
    const uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    // Offset 40 lies just after a 40-byte header and is also where the 108- and 124-byte headers
    // keep their masks, so one copy serves every header size.
    if (c.compression == BI_BITFIELDS) std::memcpy(b.At(40), masks, 12);
    void* bits = nullptr;
    HBITMAP image = CreateDIBSection(b.Header(), &bits);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(bits, nullptr);
    DIBSECTION ds{};
    EXPECT_EQ(GetObject(image, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_FALSE(IsDeviceImage(image));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBm.bmWidth, c.width);
    EXPECT_EQ(ds.dsBm.bmHeight, std::abs(c.height));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bits);
    // Whatever header size was given, the stored header reports 40 bytes and keeps the signed
    // height, while bmHeight is its absolute value.
    EXPECT_EQ(ds.dsBmih.biSize, 40u);
    EXPECT_EQ(ds.dsBmih.biHeight, c.height);
    EXPECT_EQ(ds.dsBmih.biCompression, c.compression);
    if (c.compression == BI_BITFIELDS) {
      EXPECT_EQ(std::memcmp(ds.dsBitfields, masks, 12), 0);
    }
    const auto* p = static_cast<const uint8_t*>(bits);
    EXPECT_EQ(std::count(p, p + c.stride * std::abs(c.height), 0), c.stride * std::abs(c.height));
    EXPECT_TRUE(DeleteObject(image));
  }
}

TEST(PixelStores, TheColourTableFollowsTheHeaderOrTheMasks) {
  Block b = Describe(2, 1, 8);
  b.Header()->biClrUsed = 2;
  const RGBQUAD table[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  std::memcpy(b.At(40), table, sizeof table);
  HBITMAP image = CreateDIBSection(b.Header(), nullptr);
  RGBQUAD got[256];
  ASSERT_EQ(GetDIBColorTable(image, 0, 256, got), 2);
  EXPECT_EQ(std::memcmp(got, table, sizeof table), 0);
  DeleteObject(image);

  Block big = Describe(2, 1, 4, BI_RGB, 124);  // biClrUsed 0: all 16 entries, after the long header
  std::memcpy(big.At(124), table, sizeof table);
  image = CreateDIBSection(big.Header(), nullptr);
  // With biClrUsed 0, a 4-bit image takes all 16 entries; entry 1 holds the second copied colour,
  // with blue 5.
  ASSERT_EQ(GetDIBColorTable(image, 0, 256, got), 16);
  EXPECT_EQ(got[1].rgbBlue, 5);
  DeleteObject(image);
}

// Each refused description returns null, clears the last error to 0 and nulls the bits pointer,
// which starts non-null so that this shows.
TEST(PixelStores, DescriptionsWeDontBuildAreRefusedWithoutACode) {
  auto refused = [](Block b) {
    SetLastError(12345);
    void* bits = reinterpret_cast<void*>(1);
    HBITMAP image = CreateDIBSection(b.Header(), &bits);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GetLastError(), 0);
  };
  refused(Describe(2, 2, 24, BI_RGB, 39));
  refused(Describe(2, 2, 24, BI_RGB, 12));
  refused(Describe(0, 2, 24));
  refused(Describe(-1, 2, 24));
  refused(Describe(2, 0, 24));
  refused(Describe(2, INT32_MIN, 24));
  refused(Describe(2, 2, 3));
  refused(Describe(2, 2, 0));
  refused(Describe(2, 2, 24, BI_BITFIELDS));
  refused(Describe(2, 2, 8, BI_RLE8));
  refused(Describe(2, 2, 16, BI_BITFIELDS, 44));
  refused(Describe(2, 2, 24, 7));
  Block planes = Describe(2, 2, 24);
  planes.Header()->biPlanes = 2;
  refused(planes);
}

TEST(PixelStores, SizesPastTheLimitAreNoMemoryAndNeverAllocated) {
  const size_t live = LiveObjectCount();
  auto noMemory = [&](Block b) {
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(b.Header(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ENOMEM);
    SetLastError(0);
    EXPECT_EQ(CreateDIBitmap(b.Header(), nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ENOMEM);
    EXPECT_EQ(LiveObjectCount(), live);
  };
  noMemory(Describe(INT32_MAX, 1, 32));            // the stride alone overflows 32 bits
  noMemory(Describe(INT32_MAX, INT32_MAX, 1));     // the size overflows
  // 46341 pixels of 8 bits round up to a 46344-byte row, and times 46341 rows that gives
  // 2147627304 bytes.
  noMemory(Describe(46341, -46341, 8));            // just past 2^31 - 1 bytes
  {
    // Under a 1000-byte limit, 100 x 100 at 24 bits needs 300 x 100 = 30000 bytes and fails, as
    // does a 100 x 100 compatible bitmap, while 10 x 10 at 8 bits needs 12 x 10 = 120 bytes and is
    // built.
    LimitGuard limit(1000);
    noMemory(Describe(100, 100, 24));
    EXPECT_EQ(CreateCompatibleBitmap(100, 100), nullptr);
    EXPECT_EQ(GetLastError(), ENOMEM);
    Block fits = Describe(10, 10, 8);
    HBITMAP image = CreateDIBSection(fits.Header(), nullptr);
    EXPECT_NE(image, nullptr);
    DeleteObject(image);
  }
}

TEST(DeviceImages, RowsAreDecodedIntoThirtyTwoBitPixels) {
  Block b = Describe(3, -2, 8);
  b.Header()->biClrUsed = 3;
  const RGBQUAD table[3] = {{0x10, 0x20, 0x30, 0xAA}, {0x40, 0x50, 0x60, 0xBB}, {0x70, 0x80, 0x90, 0xCC}};
  std::memcpy(b.At(40), table, sizeof table);
  const uint8_t rows[] = {0, 1, 2, 0, 2, 2};  // top row, then a second row cut short
  // Width 3 at 8 bits has 4-byte rows, so the top row is 0, 1, 2 plus a pad, and the bottom row
  // gets only two indices before the data end.
  HBITMAP image = CreateDIBitmap(b.Header(), rows, sizeof rows);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(IsDeviceImage(image));
  DIBSECTION ds{};
  // A device image answers GetObject with a BITMAP only: no bits pointer, a zeroed header and no
  // colour table.
  EXPECT_EQ(GetObject(image, sizeof ds, &ds), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(ds.dsBm.bmBits, nullptr);
  EXPECT_EQ(ds.dsBm.bmHeight, 2);
  EXPECT_EQ(ds.dsBmih.biSize, 0u);
  EXPECT_EQ(GetDIBColorTable(image, 0, 256, nullptr), 0);

  // Read back as 24-bit bottom-up rows.
  Block want = Describe(3, 2, 24);
  uint8_t out[24];
  std::memset(out, 0xEE, sizeof out);
  // Read back bottom-up, the bottom row shows entry 2 twice and then entry 0's colour for the
  // pixel the data never reached, and the top row shows entries 0, 1 and 2. Each row's 3 pad bytes
  // keep their 0xEE because they are left unwritten.
  EXPECT_EQ(GetDIBits(image, 0, 2, out, want.Header()), 2);
  const uint8_t expected[24] = {0x70, 0x80, 0x90, 0x70, 0x80, 0x90, 0x10, 0x20, 0x30, 0xEE, 0xEE, 0xEE,
                                0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  DeleteObject(image);
}

TEST(DeviceImages, RunLengthDataAndRefusals) {
  Block b = Describe(2, 1, 8, BI_RLE8);
  b.Header()->biClrUsed = 2;
  const RGBQUAD table[2] = {{0, 0, 0, 0}, {0x11, 0x22, 0x33, 0}};
  std::memcpy(b.At(40), table, sizeof table);
  // Two pixels of index 1, then the end-of-bitmap code.
  const uint8_t rle[] = {0x02, 0x01, 0x00, 0x01};
  HBITMAP image = CreateDIBitmap(b.Header(), rle, sizeof rle);
  ASSERT_NE(image, nullptr);
  Block want = Describe(2, 1, 32);
  uint8_t out[8]{};
  GetDIBits(image, 0, 1, out, want.Header());
  // Read as 32-bit pixels, byte 0 is the first pixel's blue 0x11 and byte 6 is the second pixel's
  // red 0x33.
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[6], 0x33);
  // Held as colour indices, it still reads as a device image of 32-bit pixels,
  // and nothing paints over it.
  BITMAP bm{};
  ASSERT_EQ(GetObject(image, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmWidthBytes, 8);
  // Painting over the run-length image fails both through FillWhite and as CopyPicture's first,
  // target argument, while copying it into another image works and gives index 1's colour in both
  // pixels.
  EXPECT_FALSE(FillWhite(image));
  HBITMAP other = CreateCompatibleBitmap(2, 1);
  EXPECT_FALSE(CopyPicture(image, other, 2, 1));
  EXPECT_TRUE(CopyPicture(other, image, 2, 1));
  GetDIBits(other, 0, 1, out, want.Header());
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[4], 0x11);
  DeleteObject(other);
  DeleteObject(image);

  SetLastError(5);
  // Refusals here also clear the last error, which was set to 5 beforehand; top-down run-length
  // data, RLE4 at 8 bits and unknown compression 9 are each refused.
  EXPECT_EQ(CreateDIBitmap(Describe(2, -1, 8, BI_RLE8).Header(), rle, sizeof rle), nullptr);  // top-down
  EXPECT_EQ(GetLastError(), 0);
  EXPECT_EQ(CreateDIBitmap(Describe(2, 1, 8, BI_RLE4).Header(), rle, sizeof rle), nullptr);   // wrong bit count
  EXPECT_EQ(CreateDIBitmap(Describe(2, 1, 8, 9).Header(), rle, sizeof rle), nullptr);
}

TEST(DeviceImages, CopiesMatchIndexedTargetsToTheirNearestEntries) {
  HBITMAP source = CreateCompatibleBitmap(4, 1);
  Block rows = Describe(4, 1, 24);
  // Four 24-bit pixels in blue, green, red byte order: black, white, a red near 0xF01010 and a
  // blue near 0x1010F0.
  const uint8_t pixels[12] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x10, 0x10, 0xF0, 0xF0, 0x10, 0x10};
  HBITMAP store24 = CreateDIBSection(rows.Header(), nullptr);
  DIBSECTION ds{};
  GetObject(store24, sizeof ds, &ds);
  std::memcpy(ds.dsBm.bmBits, pixels, sizeof pixels);
  // CopyPicture takes its target first, so this fills the device image from the store.
  ASSERT_TRUE(CopyPicture(source, store24, 4, 1));

  Block two = Describe(4, 1, 2);
  const RGBQUAD table[4] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}, {0xFF, 0, 0, 0}, {0, 0, 0xFF, 0}};
  std::memcpy(two.At(40), table, sizeof table);
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(two.Header(), &bits);
  ASSERT_TRUE(CopyPicture(target, source, 4, 1));
  // Each pixel takes its nearest entry, packed two bits per pixel from the high bits: black to 1,
  // white to 0, red to 3 and blue to 2.
  EXPECT_EQ(*static_cast<uint8_t*>(bits), 0b01'00'11'10);  // black, white, red (0xF01010), blue

  ASSERT_TRUE(FillWhite(target));
  // FillWhite writes white's index, here entry 0, into every pixel, so the packed byte becomes 0.
  EXPECT_EQ(*static_cast<uint8_t*>(bits), 0);
  HBITMAP mono = CreateMonochromeBitmap(4, 1);
  DIBSECTION m{};
  EXPECT_EQ(GetObject(mono, sizeof m, &m), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(m.dsBm.bmBitsPixel, 1);
  for (HBITMAP h : {source, store24, target, mono}) EXPECT_TRUE(DeleteObject(h));
  EXPECT_FALSE(DeleteObject(source));  // already gone
  EXPECT_EQ(GetObject(source, sizeof m, &m), 0);
}

TEST(Palettes, CreateReadAndHalftone) {
  std::vector<uint32_t> block(1 + 3);
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = 3;
  auto* e = reinterpret_cast<PALETTEENTRY*>(block.data() + 1);
  e[0] = {1, 2, 3, 0}, e[1] = {4, 5, 6, 0}, e[2] = {7, 8, 9, 0};
  HPALETTE p = CreatePalette(log);
  ASSERT_NE(p, nullptr);
  // With no buffer, the call returns the entry count. Starting at 1 and asking for 4, only entries
  // 1 and 2 exist, so 2 come back and got[1] is the last entry.
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 3);
  PALETTEENTRY got[4]{};
  EXPECT_EQ(GetPaletteEntries(p, 1, 4, got), 2);
  EXPECT_EQ(got[1].peBlue, 9);
  EXPECT_TRUE(DeleteObject(p));

  log->palNumEntries = 0;
  EXPECT_EQ(CreatePalette(log), nullptr);

  HPALETTE h = CreateHalftonePalette();
  PALETTEENTRY all[256];
  ASSERT_EQ(GetPaletteEntries(h, 0, 256, all), 256);
  auto has = [&](uint8_t r, uint8_t g, uint8_t b) {
    return std::any_of(all, all + 256, [&](const PALETTEENTRY& x) { return x.peRed == r && x.peGreen == g && x.peBlue == b; });
  };
  EXPECT_TRUE(has(0, 0, 0));
  EXPECT_TRUE(has(0xFF, 0xFF, 0xFF));
  EXPECT_TRUE(has(0xC0, 0xC0, 0xC0));
  EXPECT_TRUE(has(0x80, 0, 0));
  DeleteObject(h);
}

TEST(Screen, TrueColourWithATestHook) {
  // The screen reports 32-bit true colour with one plane and no palette; the test hook overrides
  // the depth, and 0 brings back the default.
  EXPECT_EQ(ScreenBitsPerPixel(), 32);
  EXPECT_EQ(ScreenPlanes(), 1);
  EXPECT_EQ(ScreenPaletteSize(), 0);
  SetScreenBitsPerPixelForTesting(8);
  EXPECT_EQ(ScreenBitsPerPixel(), 8);
  SetScreenBitsPerPixelForTesting(0);
  EXPECT_EQ(ScreenBitsPerPixel(), 32);
}

}  // namespace
}  // namespace picvert
