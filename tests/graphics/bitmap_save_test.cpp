// The bitmap written as a BMP file, and the palette and handle operations.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/bitmap.h"
#include "platform/system/streams.h"
#include "tests/support/make_bitmap.h"

namespace picvert {
namespace {

using testing::MakeDeviceBitmap;
using testing::MakeStoreBitmap;
using testing::Pixel24;
using testing::Spec;
using testing::StoreSpec;

// Copies sizeof(T) bytes from the stream's memory at the offset, so values at unaligned offsets
// can be read.
template <typename T>
T At(const TMemoryStream& s, size_t offset) {
  T v;
  std::memcpy(&v, s.Memory() + offset, sizeof v);
  return v;
}

TEST(BitmapSave, WritesHeaderTableAndRowsAsStored) {
  StoreSpec s = Spec(2, -2, 8);
  s.colors = {0x112233, 0x445566, 0x778899};
  s.bytes = {0, 1, 0xAB, 0xCD, 2, 0, 0, 0};
  auto b = MakeStoreBitmap(s);
  TMemoryStream out;
  b->SaveToStream(out);
  // A 14-byte file header, a 40-byte info header, a 3-entry table of 4 bytes each, and two rows of
  // 2 pixels each padded to 4 bytes.
  ASSERT_EQ(out.Size(), 14 + 40 + 12 + 8);
  EXPECT_EQ(At<uint16_t>(out, 0), 0x4D42);
  // The file size is 14 + 40 + 12 + 8 = 74. Offset 10 holds where the pixel data start, after the
  // headers and the table: 66.
  EXPECT_EQ(At<uint32_t>(out, 2), 74u);
  EXPECT_EQ(At<uint32_t>(out, 10), 66u);
  BITMAPINFOHEADER h = At<BITMAPINFOHEADER>(out, 14);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 2);
  EXPECT_EQ(h.biHeight, -2);
  EXPECT_EQ(h.biBitCount, 8);
  // The written count is the number of table entries the bitmap holds (3), not the 256 that 8 bits
  // could index.
  EXPECT_EQ(h.biClrUsed, 3u);
  EXPECT_EQ(h.biSizeImage, 8u);
  // The table starts at 54, so offset 58 is entry 1.
  EXPECT_EQ(At<uint32_t>(out, 54 + 4), 0x445566u);
  // The rows are copied as stored; the negative height keeps them top-down.
  EXPECT_EQ(std::memcmp(out.Memory() + 66, s.bytes.data(), 8), 0);
}

TEST(BitmapSave, MasksFollowTheHeaderAndDeviceImagesAreWrittenAsRows) {
  auto masked = MakeStoreBitmap(Spec(1, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}));
  TMemoryStream out;
  masked->SaveToStream(out);
  // The three 4-byte masks take the place of a table, so the pixels again start at 66 and the
  // second mask sits at 58.
  ASSERT_EQ(out.Size(), 14 + 40 + 12 + 4);
  EXPECT_EQ(At<uint32_t>(out, 10), 66u);
  EXPECT_EQ(At<uint32_t>(out, 54 + 4), 0x07E0u);

  StoreSpec s = Spec(2, 1, 8);
  s.colors = {0xFF0000, 0x00FF00};
  s.bytes = {1, 0, 0, 0};
  auto device = MakeDeviceBitmap(s);
  TMemoryStream rows;
  device->SaveToStream(rows);
  // A device image has no table and is written as 32-bit rows: 2 pixels of 4 bytes each.
  ASSERT_EQ(rows.Size(), 14 + 40 + 8);
  EXPECT_EQ(At<BITMAPINFOHEADER>(rows, 14).biBitCount, 32);
  // The first pixel is index 1 and the second is index 0, so their colours appear in that order.
  EXPECT_EQ(At<uint32_t>(rows, 54), 0x00FF00u);
  EXPECT_EQ(At<uint32_t>(rows, 58), 0xFF0000u);

  TBitmap empty;
  TMemoryStream none;
  empty.SaveToStream(none);
  // An empty bitmap writes no bytes at all.
  EXPECT_EQ(none.Size(), 0);
}

TEST(BitmapSave, ReadsBackAsTheSamePicture) {
  StoreSpec s = Spec(3, 2, 24);
  s.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  auto b = MakeStoreBitmap(s);
  TMemoryStream out;
  b->SaveToStream(out);
  // The stream is rewound so that the reader starts at the file header.
  out.SetPosition(0);
  TBitmap back;
  back.ReadBmpStream(out);
  ASSERT_EQ(back.PixelDepth(), pd24Bit);
  // The file holds the fixture's rows as they were stored, and reads back as
  // their colours: the top row is the second one stored.
  ASSERT_EQ(out.Size(), 14 + 40 + 24);
  EXPECT_EQ(std::memcmp(out.Memory() + 54, s.bytes.data(), 24), 0);
  // With height 2 the image is bottom-up, so the second stored row is the top row. Each pixel is
  // stored blue first, so the bytes 10, 11, 12 read as 0x0C0B0A.
  const uint32_t expected[2][3] = {{0x0C0B0A, 0x0F0E0D, 0x121110}, {0x030201, 0x060504, 0x090807}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(back, x, y), expected[y][x]) << x << ", " << y;
}

TEST(BitmapPalette, SetPaletteCopiesItAndColoursAnIndexedStore) {
  StoreSpec s = Spec(2, 1, 8);
  s.colors = {0x000000, 0x000000};
  s.bytes = {1, 0, 0, 0};
  auto a = MakeStoreBitmap(s);
  TBitmap b;
  b.CopyFrom(a.get());
  // A separate palette is created so the test can delete it right after handing it over.
  HPALETTE mine = CopyPalette(StandardPalette16());
  int changes = 0;
  b.OnChange = [&](TGraphic*) { ++changes; };
  b.SetPalette(mine);
  DeleteObject(mine);  // the bitmap holds its own copy
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(b.PaletteModified);
  // Setting a palette ends the sharing with a: b now holds its own image.
  EXPECT_NE(&b.Image(), &a->Image());
  // Asking for zero entries with no buffer returns the palette's entry count.
  EXPECT_EQ(GetPaletteEntries(b.Palette(), 0, 0, nullptr), 16);
  b.SetPixelDepth(pd24Bit);
  EXPECT_EQ(Pixel24(b, 0, 0), 0x800000u);  // entry 1 of the new table: maroon
  a->SetPixelDepth(pd24Bit);
  EXPECT_EQ(Pixel24(*a, 0, 0), 0u);  // the other bitmap keeps its colours
}

TEST(BitmapPalette, StandardPaletteOutlivesItsHolders) {
  {
    auto b = MakeStoreBitmap(Spec(2, 2, 24));
    b->SetPixelDepth(pd4Bit);
    // Converting to 4 bits uses the shared standard 16-colour palette and does not make a new one.
    EXPECT_EQ(b->Image().PaletteHandle, StandardPalette16());
    TBitmap c;
    c.CopyFrom(b.get());
    c.RowAddress(0);  // the copy keeps the shared palette itself
    EXPECT_EQ(c.Image().PaletteHandle, StandardPalette16());
  }
  // Once both bitmaps are gone, the standard palette still answers with its 16 entries, so its
  // holders did not delete it.
  EXPECT_EQ(GetPaletteEntries(StandardPalette16(), 0, 0, nullptr), 16);
}

TEST(BitmapPalette, HalftoneImagesAreCopiedWithoutTheirPalette) {
  // An 8-bit screen makes a new 24-bit store use a halftone palette. The setting is reset to 0 at
  // once so other tests are not affected.
  SetScreenBitsPerPixelForTesting(8);
  auto a = MakeStoreBitmap(Spec(2, 2, 24));
  SetScreenBitsPerPixelForTesting(0);
  ASSERT_TRUE(a->Image().UsesHalftone);
  TBitmap b;
  b.CopyFrom(a.get());
  // Row access forces the copy, and the copy carries no palette handle.
  b.RowAddress(0);
  EXPECT_NE(&b.Image(), &a->Image());
  EXPECT_EQ(b.Image().PaletteHandle, nullptr);
}

TEST(BitmapHandle, HandleAccessMakesTheHolderOwn) {
  auto a = MakeStoreBitmap(Spec(2, 2, 24));
  TBitmap b;
  b.CopyFrom(a.get());
  // Asking for the handle ends the sharing. b's own image uses one object as both its device
  // handle and its store handle, and that object is not a's.
  HBITMAP h = b.Handle();
  EXPECT_NE(&b.Image(), &a->Image());
  EXPECT_EQ(h, b.Image().DeviceHandle);
  EXPECT_EQ(h, b.Image().StoreHandle);
  EXPECT_NE(h, a->Image().DeviceHandle);

  // On a device image it drops the pixel-store copy made for row access.
  auto d = MakeDeviceBitmap(Spec(2, 2, 8));
  // Row access on a device image makes a pixel-store copy. Asking for the handle then drops that
  // copy and clears the bits pointer.
  d->RowAddress(0);
  ASSERT_NE(d->Image().StoreHandle, nullptr);
  HBITMAP device = d->Handle();
  EXPECT_TRUE(IsDeviceImage(device));
  EXPECT_EQ(d->Image().StoreHandle, nullptr);
  EXPECT_EQ(d->Image().Section.dsBm.bmBits, nullptr);
}

}  // namespace
}  // namespace picvert
