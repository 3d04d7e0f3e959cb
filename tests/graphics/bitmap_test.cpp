/*
 * Tests TBitmap's shared image holders, its pixel depths and its conversions, on stores built by
 * the make_bitmap fixtures. Picture24 and Picture8 fill every pixel with a value derived from its
 * coordinates, so Expected24 or the colour table gives what any read must return. The tests follow
 * copy-on-write sharing, which starts on the first RowAddress, and check the row stride and order
 * of top-down and bottom-up stores. They also cover the depth read from the store format and
 * conversions refused under SetPixelStoreLimit, which must leave the image and LiveObjectCount as
 * they were. Tests that change the global store limit or screen depth restore it before they end.
 */
#include "graphics/bitmap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/system/exceptions.h"
#include "platform/system/sysutils.h"
#include "tests/support/make_bitmap.h"

namespace picvert {
namespace {

using testing::MakeDeviceBitmap;
using testing::MakeStoreBitmap;
using testing::Pixel24;
using testing::Spec;
using testing::StoreSpec;

// A 24-bit picture whose every pixel is distinct: 0xRRGGBB = (y << 16) | (x << 8) | 0x40 + x + y.
StoreSpec Picture24(int32_t width, int32_t height) {
  // A positive height gives a bottom-up store and a negative height a top-down one.
  StoreSpec s = Spec(width, height, 24);
  const int32_t rows = height < 0 ? -height : height;
  // 24-bit rows are padded to a multiple of 4 bytes: width 3 gives (72 + 31) / 32 * 4 = 12 bytes,
  // and width 5 gives 16.
  const size_t stride = (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
  s.bytes.assign(stride * rows, 0xEE);  // padding bytes marked
  for (int32_t k = 0; k < rows; ++k) {
    // Stored row k is picture row y; a bottom-up store holds the last row first, so with 2 rows k
    // = 0 is y = 1.
    int32_t y = height < 0 ? k : rows - 1 - k;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = s.bytes.data() + k * stride + 3 * x;
      // Pixels are stored blue, green, red, which makes blue 0x40 + x + y, green x and red y,
      // matching Expected24.
      p[0] = static_cast<uint8_t>(0x40 + x + y), p[1] = static_cast<uint8_t>(x), p[2] = static_cast<uint8_t>(y);
    }
  }
  return s;
}
// For example, (1, 2) gives 0x020143.
uint32_t Expected24(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) << 8) | (0x40 + x + y); }

// An 8-bit picture: index (x + 2y) % 8, table entry i = 0x10 * i, 0x20 + i, 0x30 + i.
StoreSpec Picture8(int32_t width, int32_t height) {
  StoreSpec s = Spec(width, height, 8);
  // Entry i has red 0x30 + i, green 0x20 + i and blue 0x10 * i, so entry 5 is 0x352550.
  for (uint32_t i = 0; i < 8; ++i) s.colors.push_back(((0x30 + i) << 16) | ((0x20 + i) << 8) | (0x10 * i));
  const int32_t rows = height < 0 ? -height : height;
  // 8-bit rows are padded to a multiple of 4 bytes: width 3 gives 4.
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  s.bytes.assign(stride * rows, 0);
  for (int32_t k = 0; k < rows; ++k) {
    int32_t y = height < 0 ? k : rows - 1 - k;
    for (int32_t x = 0; x < width; ++x) s.bytes[k * stride + x] = static_cast<uint8_t>((x + 2 * y) % 8);
  }
  return s;
}

TEST(Bitmap, NewBitmapIsAnEmptyDeviceImageUntilADepthIsSet) {
  TBitmap b;
  EXPECT_EQ(b.PixelDepth(), pdDevice);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.Empty());
  b.SetPixelDepth(pd24Bit);
  EXPECT_EQ(b.PixelDepth(), pd24Bit);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Image().StoreHandle, nullptr);
  // Setting a depth alone makes no store, so no row can be reached.
  EXPECT_THROW(b.RowAddress(0), EInvalidGraphicOperation);
}

TEST(Bitmap, SharedHolderIsCopiedOnFirstRowAddressAndWritesStayOnOneSide) {
  auto a = MakeStoreBitmap(Picture24(3, 2));
  TBitmap b;
  b.CopyFrom(a.get());
  // CopyFrom shares a's holder and counts the extra reference.
  EXPECT_EQ(&a->Image(), &b.Image());
  EXPECT_EQ(a->Image().ReferenceCount(), 2);

  // The first row access copies the shared holder, and each bitmap is then left with a count of 1.
  uint8_t* row = b.RowAddress(0);
  EXPECT_NE(&a->Image(), &b.Image());
  EXPECT_EQ(a->Image().ReferenceCount(), 1);
  EXPECT_EQ(b.Image().ReferenceCount(), 1);
  EXPECT_EQ(b.PixelDepth(), pd24Bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(b, x, y), Expected24(x, y));

  // A write through b's row must not show in a.
  row[0] = 0x99;
  EXPECT_EQ(Pixel24(*a, 0, 0), Expected24(0, 0));
  EXPECT_EQ(Pixel24(b, 0, 0) & 0xFF, 0x99u);
}

TEST(Bitmap, SameFormatCopyKeepsEveryByte) {
  // Padding, the unused byte of 32-bit pixels and duplicate table entries all survive.
  StoreSpec s32 = Spec(2, 2, 32);
  // The fourth bytes 0xA1 to 0xA4 carry no colour, yet a copy in the same format keeps them.
  s32.bytes = {1, 2, 3, 0xA1, 4, 5, 6, 0xA2, 7, 8, 9, 0xA3, 10, 11, 12, 0xA4};
  StoreSpec s8 = Picture8(3, -2);
  // A duplicate table entry, which must not be merged away.
  s8.colors[3] = s8.colors[1];
  s8.bytes[3] = 0x77;  // padding after row 0
  StoreSpec s24 = Picture24(3, 2);
  for (const StoreSpec& spec : {s32, s8, s24}) {
    auto a = MakeStoreBitmap(spec);
    TBitmap b;
    b.CopyFrom(a.get());
    b.RowAddress(0);
    ASSERT_NE(&a->Image(), &b.Image());
    const DIBSECTION& from = a->Image().Section;
    const DIBSECTION& to = b.Image().Section;
    EXPECT_EQ(to.dsBmih.biHeight, from.dsBmih.biHeight);
    // spec.bytes.size() is the stride times the number of rows, which is the whole store.
    EXPECT_EQ(std::memcmp(to.dsBm.bmBits, from.dsBm.bmBits, spec.bytes.size()), 0) << spec.bitCount;
    RGBQUAD ta[256], tb[256];
    int na = GetDIBColorTable(a->Image().StoreHandle, 0, 256, ta);
    ASSERT_EQ(GetDIBColorTable(b.Image().StoreHandle, 0, 256, tb), na);
    EXPECT_EQ(std::memcmp(ta, tb, na * sizeof(RGBQUAD)), 0);
  }
}

TEST(Bitmap, To24BitKeepsA24BitTopDownImageAndMakes8BitBottomUp) {
  auto top24 = MakeStoreBitmap(Picture24(3, -2));
  TBitmap work;
  work.CopyFrom(top24.get());
  work.SetPixelDepth(pd24Bit);
  EXPECT_EQ(&work.Image(), &top24->Image());  // nothing happened, still shared
  // Top-down rows of 12 bytes: row 1 follows row 0 in memory.
  EXPECT_EQ(work.RowAddress(1) - work.RowAddress(0), 12);

  auto top8 = MakeStoreBitmap(Picture8(3, -2));
  top8->SetPixelDepth(pd24Bit);
  EXPECT_EQ(top8->PixelDepth(), pd24Bit);
  // A positive height after conversion means bottom-up, so row 1 lies 12 bytes before row 0.
  EXPECT_GT(top8->Image().Section.dsBmih.biHeight, 0);
  EXPECT_EQ(top8->RowAddress(1) - top8->RowAddress(0), -12);
  StoreSpec spec = Picture8(3, -2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(*top8, x, y), spec.colors[(x + 2 * y) % 8]);
}

TEST(Bitmap, RowStrideAndRowOrder) {
  struct Case {
    int32_t width, height;
    ptrdiff_t step;  // RowAddress(1) - RowAddress(0)
  } cases[] = {{3, 2, -12}, {1, 2, -4}, {3, -2, 12}, {1, -2, 4}, {5, 3, -16}};
  for (const Case& c : cases) {
    auto b = MakeStoreBitmap(Picture24(c.width, c.height));
    EXPECT_EQ(b->RowAddress(1) - b->RowAddress(0), c.step) << c.width << "x" << c.height;
  }
}

TEST(Bitmap, RowIndexOutOfRange) {
  auto one = MakeStoreBitmap(Picture24(2, 1));
  EXPECT_NO_THROW(one->RowAddress(0));
  auto three = MakeStoreBitmap(Picture24(2, -3));
  for (auto [bitmap, index] : {std::pair{one.get(), 1}, {one.get(), -1}, {three.get(), 3}, {three.get(), -1},
                               {three.get(), INT32_MIN}}) {
    try {
      bitmap->RowAddress(index);
      ADD_FAILURE() << index;
    } catch (const EInvalidGraphicOperation& e) {
      // Each refused index, whether too large, negative or INT32_MIN, raises the same message.
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
  // A shared holder is copied before the index is checked.
  TBitmap b;
  b.CopyFrom(three.get());
  EXPECT_THROW(b.RowAddress(3), EInvalidGraphicOperation);
  // The call fails, yet b has already stopped sharing with three.
  EXPECT_NE(&b.Image(), &three->Image());
}

TEST(Bitmap, IndexFiveConvertsThroughTheColourTable) {
  StoreSpec s = Spec(4, 2, 8);
  s.colors.assign(256, 0);
  s.colors[5] = 0x302010;
  // Bottom-up 4x2: the first stored row is picture row 1, where x = 2 is index 0, and the second
  // is row 0, where x = 1 is index 0.
  s.bytes = {5, 5, 0, 5, 5, 0, 5, 5};
  auto b = MakeStoreBitmap(s);
  b->SetPixelDepth(pd24Bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = b->RowAddress(y) + 3 * x;
      bool five = !(y == 1 && x == 2) && !(y == 0 && x == 1);
      EXPECT_EQ(p[0], five ? 0x10 : 0);
      EXPECT_EQ(p[1], five ? 0x20 : 0);
      EXPECT_EQ(p[2], five ? 0x30 : 0);
    }
}

TEST(Bitmap, ThirtyTwoBitDropsTheFourthByte) {
  StoreSpec s = Spec(3, 1, 32);
  s.bytes = {1, 2, 3, 0xFF, 4, 5, 6, 0x80, 7, 8, 9, 0x01};
  auto b = MakeStoreBitmap(s);
  EXPECT_EQ(b->PixelDepth(), pd32Bit);
  b->SetPixelDepth(pd24Bit);
  const uint8_t* row = b->RowAddress(0);
  // Three pixels of 3 bytes each make 9 bytes, padded with zeros to a 12-byte row.
  EXPECT_EQ(std::vector<uint8_t>(row, row + 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

TEST(Bitmap, PixelDepthReadsTheStoreFormat) {
  struct Case {
    uint16_t bits;
    uint32_t compression;
    std::array<uint32_t, 3> masks;
    TPixelDepth depth;
  } cases[] = {
      {1, BI_RGB, {}, pd1Bit},
      {2, BI_RGB, {}, pdCustom},
      {4, BI_RGB, {}, pd4Bit},
      {8, BI_RGB, {}, pd8Bit},
      {16, BI_RGB, {}, pd15Bit},
      {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, pd16Bit},
      {16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, pdCustom},
      {24, BI_RGB, {}, pd24Bit},
      {32, BI_RGB, {}, pd32Bit},
      {32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}, pdCustom},
  };
  // 16 bits without masks reads as 15-bit. With bit fields, only the 565 masks give pd16Bit; 555
  // masks, 2 bits and 32-bit masks all read as pdCustom.
  for (const Case& c : cases) {
    StoreSpec s = Spec(2, 2, c.bits, c.compression, c.masks);
    auto b = MakeStoreBitmap(s);
    EXPECT_EQ(b->PixelDepth(), c.depth) << c.bits << "/" << c.compression;
  }
}

TEST(Bitmap, CustomDepthCanOnlyBeKept) {
  StoreSpec custom = Spec(2, 2, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F});
  auto b = MakeStoreBitmap(custom);
  const TBitmapImage* before = &b->Image();
  // Asking for pdCustom on a custom store changes nothing, not even the holder.
  b->SetPixelDepth(pdCustom);
  EXPECT_EQ(&b->Image(), before);

  auto other = MakeStoreBitmap(Picture24(2, 2));
  try {
    // A known depth cannot be converted to pdCustom: the call throws and the depth stays 24 bits.
    other->SetPixelDepth(pdCustom);
    ADD_FAILURE();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Invalid pixel format");
  }
  EXPECT_EQ(other->PixelDepth(), pd24Bit);
}

TEST(Bitmap, CopyFromNothingEmptiesAndNotifies) {
  auto b = MakeStoreBitmap(Picture24(2, 2));
  int calls = 0;
  TGraphic* sender = nullptr;
  b->OnChange = [&](TGraphic* s) { ++calls, sender = s; };
  // Modified is cleared first so that the test shows CopyFrom(nullptr) setting it.
  b->Modified = false;
  b->CopyFrom(nullptr);
  EXPECT_TRUE(b->Empty());
  EXPECT_EQ(b->Width(), 0);
  EXPECT_EQ(b->Height(), 0);
  EXPECT_EQ(b->PixelDepth(), pdDevice);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, b.get());
  EXPECT_TRUE(b->Modified);
}

// A minimal graphic of another class, which CopyFrom must refuse by its class name.
struct TOther : TGraphic {
  static inline const TGraphicClass Info{"TOther", nullptr, nullptr};
  const TGraphicClass& ClassType() const override { return Info; }
  bool Empty() const override { return true; }
  int32_t Width() const override { return 0; }
  int32_t Height() const override { return 0; }
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
};

TEST(Bitmap, CopyFromAnotherImageClassIsRefused) {
  TOther other;
  TBitmap b;
  try {
    b.CopyFrom(&other);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TBitmap");
  }
}

TEST(Bitmap, CopyFromSharesAndCarriesTransparency) {
  auto a = MakeStoreBitmap(Picture24(2, 2));
  a->Transparent = true;
  TBitmap b;
  int calls = 0;
  b.OnChange = [&](TGraphic*) { ++calls; };
  b.CopyFrom(a.get());
  EXPECT_TRUE(b.Transparent);
  EXPECT_EQ(calls, 1);
  // Copying from itself keeps b sharing a's holder, so the count stays at 2.
  b.CopyFrom(&b);  // itself: nothing lost
  EXPECT_EQ(a->Image().ReferenceCount(), 2);
  EXPECT_EQ(Pixel24(b, 1, 1), Expected24(1, 1));
}

TEST(Bitmap, DeviceImageReadsDeviceAndConvertsBottomUp) {
  StoreSpec s = Picture8(3, -2);
  auto b = MakeDeviceBitmap(s);
  EXPECT_EQ(b->PixelDepth(), pdDevice);
  // A device image reports pdDevice. Converting it to 24 bits gives a bottom-up store even though
  // the source was top-down.
  EXPECT_TRUE(b->Image().IsDeviceImage());
  EXPECT_EQ(b->Width(), 3);
  EXPECT_EQ(b->Height(), 2);
  b->SetPixelDepth(pd24Bit);
  EXPECT_EQ(b->PixelDepth(), pd24Bit);
  EXPECT_LT(b->RowAddress(1) - b->RowAddress(0), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(*b, x, y), s.colors[(x + 2 * y) % 8]);
}

TEST(Bitmap, DeviceImageRowsComeFromOneLastingCopy) {
  auto b = MakeDeviceBitmap(Picture8(3, 2));
  uint8_t* row0 = b->RowAddress(0);
  uint8_t* row1 = b->RowAddress(1);
  EXPECT_EQ(b->PixelDepth(), pdDevice);
  // Rows of a device image are read as 32 bits: 3 pixels of 4 bytes make 12, with row 0 above row
  // 1 in memory.
  EXPECT_EQ(row0 - row1, 12);  // 32-bit rows, bottom-up
  row0[0] = 0x5A;
  // Later calls return the same copy, so the write made through row0 is still there.
  EXPECT_EQ(b->RowAddress(0)[0], 0x5A);
}

TEST(Bitmap, RefusedConversionLeavesTheBitmapAsItWas) {
  auto b = MakeStoreBitmap(Picture24(64, 64));
  const TBitmapImage* before = &b->Image();
  const size_t live = LiveObjectCount();
  // The limit is set to the 24-bit store's size of 12288 bytes; the 32-bit store would need 64 *
  // 64 * 4 = 16384.
  SetPixelStoreLimit(64 * 64 * 3);
  try {
    b->SetPixelDepth(pd32Bit);
    ADD_FAILURE();
  } catch (const EOutOfResources& e) {
    // The refusal carries the system message for ENOMEM.
    EXPECT_EQ(e.Message(), SysErrorMessageRaw(ENOMEM));
  }
  SetPixelStoreLimit(INT32_MAX);
  EXPECT_EQ(&b->Image(), before);
  EXPECT_EQ(b->PixelDepth(), pd24Bit);
  // Whatever the refused conversion had made has been freed.
  EXPECT_EQ(LiveObjectCount(), live);
}

// Every depth a refused conversion may have made a palette for: the standard
// one must survive, a halftone one or a copy must go with the refusal.
TEST(Bitmap, RefusedConversionsDeleteWhatTheyMadeAndKeepTheStandardPalette) {
  for (const StoreSpec& source : {Picture8(64, 64), Picture24(64, 64)}) {
    for (TPixelDepth depth : {pd1Bit, pd4Bit, pd8Bit, pd16Bit, pd24Bit, pd32Bit}) {
      auto b = MakeStoreBitmap(source);
      // A depth that is already the source's needs no conversion, so there is nothing to refuse.
      if (b->PixelDepth() == depth) continue;
      const TBitmapImage* before = &b->Image();
      const size_t live = LiveObjectCount();
      // A 64-byte limit refuses any 64x64 store at each depth tried.
      SetPixelStoreLimit(64);
      EXPECT_THROW(b->SetPixelDepth(depth), EOutOfResources) << source.bitCount << " to " << int{depth};
      SetPixelStoreLimit(INT32_MAX);
      EXPECT_EQ(&b->Image(), before);
      EXPECT_EQ(LiveObjectCount(), live) << source.bitCount << " to " << int{depth};
      EXPECT_EQ(GetPaletteEntries(StandardPalette16(), 0, 0, nullptr), 16);
    }
  }

  // An empty 4-bit bitmap holds the standard palette; a refused store for it keeps that too.
  TBitmap empty;
  empty.SetPixelDepth(pd4Bit);
  // An empty bitmap set to 4 bits already holds the standard palette before any store exists.
  ASSERT_EQ(empty.Image().PaletteHandle, StandardPalette16());
  const size_t live = LiveObjectCount();
  SetPixelStoreLimit(64);
  EXPECT_THROW(empty.SetSize(64, 64), EOutOfResources);
  SetPixelStoreLimit(INT32_MAX);
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(GetPaletteEntries(StandardPalette16(), 0, 0, nullptr), 16);
}

TEST(Bitmap, SetSizeGivesAnEmptyBitmapAZeroFilledBottomUpStore) {
  TBitmap b;
  b.SetSize(3, 2);
  EXPECT_EQ(b.PixelDepth(), pd24Bit);  // a device depth becomes 24 bits
  EXPECT_FALSE(b.Empty());
  // The new store is bottom-up with 12-byte rows.
  EXPECT_EQ(b.RowAddress(1) - b.RowAddress(0), -12);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(b, x, y), 0u);

  TBitmap eight;
  eight.SetPixelDepth(pd8Bit);
  eight.SetSize(5, 1);
  EXPECT_EQ(eight.PixelDepth(), pd8Bit);
  EXPECT_EQ(eight.RowAddress(0)[4], 0);
}

TEST(Bitmap, ResizeKeepsTheTopLeftPart) {
  auto b = MakeStoreBitmap(Picture24(3, 3));
  b->SetSize(2, 4);
  EXPECT_EQ(b->Width(), 2);
  EXPECT_EQ(b->Height(), 4);
  EXPECT_EQ(Pixel24(*b, 1, 2), Expected24(1, 2));
  // The kept top-left part keeps its colours, while pixels beyond the old picture read as white.
  EXPECT_EQ(Pixel24(*b, 0, 3), 0xFFFFFFu);
}

TEST(Bitmap, PaletteComesFromTheColourTable) {
  auto eight = MakeStoreBitmap(Picture8(2, 2));
  HPALETTE p = eight->Palette();
  ASSERT_NE(p, nullptr);
  PALETTEENTRY e[8];
  ASSERT_EQ(GetPaletteEntries(p, 0, 8, e), 8);
  EXPECT_EQ(e[5].peRed, 0x35);
  EXPECT_EQ(e[5].peGreen, 0x25);
  EXPECT_EQ(e[5].peBlue, 0x50);
  // The palette copies the table's colours with no flags set.
  EXPECT_EQ(e[5].peFlags, 0);

  auto true24 = MakeStoreBitmap(Picture24(2, 2));
  // A 24-bit store without halftone has no palette.
  EXPECT_EQ(true24->Palette(), nullptr);

  SetScreenBitsPerPixelForTesting(8);
  auto deep = MakeStoreBitmap(Picture24(2, 2));
  SetScreenBitsPerPixelForTesting(0);
  EXPECT_TRUE(deep->Image().UsesHalftone);
  // The halftone palette has 256 entries.
  EXPECT_EQ(GetPaletteEntries(deep->Palette(), 0, 0, nullptr), 256);
}

TEST(Bitmap, HoldersFreeEverythingWithTheirLastBitmap) {
  // Everything made inside the block, including the copies made by sharing, conversion and row
  // access, must be freed when the last bitmap goes.
  const size_t live = LiveObjectCount();
  {
    auto a = MakeStoreBitmap(Picture8(4, 4));
    auto d = MakeDeviceBitmap(Picture8(4, 4));
    TBitmap b, c;
    b.CopyFrom(a.get());
    c.CopyFrom(d.get());
    b.SetPixelDepth(pd4Bit);
    c.RowAddress(0);
    c.SetPixelDepth(pd8Bit);
    d->RowAddress(2);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace picvert
