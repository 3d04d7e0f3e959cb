// Rows read without a copy: the encoder's access to a picture it shares.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"
#include "tests/support/make_bitmap.h"

namespace picvert {
namespace {

using testing::MakeDeviceBitmap;
using testing::MakeStoreBitmap;
using testing::Spec;
using testing::StoreSpec;

// Numbered24 pads each row to a multiple of four bytes and sizes the store by the absolute height,
// so a negative (top-down) height gives the same byte count as a positive one.
StoreSpec Numbered24(int32_t width, int32_t height) {
  StoreSpec s = Spec(width, height, 24);
  // For width 5 this is (15 + 3) / 4 * 4 = 16, so each row holds one padding byte after its 15
  // pixel bytes.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  s.bytes.resize(stride * static_cast<size_t>(height < 0 ? -height : height));
  // Because 7 is odd, i * 7 + 1 only repeats every 256 bytes, so all 48 bytes of a 5 by 3 picture
  // differ and a row read from the wrong offset cannot match.
  for (size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return s;
}

// Runs once bottom-up (height 3) and once top-down (height -3); each run checks that reading rows
// keeps the shared image and that the row order follows the sign of the height.
TEST(ReadOnlyRows, ASharedPixelStoreIsReadInPlaceWithTheRowOrderOfRowAddress) {
  for (int32_t height : {3, -3}) {
    auto source = MakeStoreBitmap(Numbered24(5, height));
    TBitmap reader;
    reader.CopyFrom(source.get());
    const TBitmapImage* shared = &source->Image();

    const uint8_t* row0 = reader.ReadOnlyRowAddress(0);
    const uint8_t* row1 = reader.ReadOnlyRowAddress(1);
    EXPECT_EQ(&reader.Image(), shared) << height;
    // Two holders, the source and the reader, mean reading rows made no private copy.
    EXPECT_EQ(shared->ReferenceCount(), 2) << height;
    // With a positive height row 0 is stored last, so row 1 lies one 16-byte stride before it; a
    // top-down store puts row 1 one stride after row 0.
    EXPECT_EQ(row1 - row0, height > 0 ? -16 : 16) << height;
    EXPECT_THROW(reader.ReadOnlyRowAddress(-1), EInvalidGraphicOperation);
    EXPECT_THROW(reader.ReadOnlyRowAddress(3), EInvalidGraphicOperation);
    EXPECT_EQ(&reader.Image(), shared) << "a bad index copies nothing either";

    // The bytes the fixture stored for that row (bottom row first when the
    // height is positive), as are the rows a writer gets from its own copy.
    const std::vector<uint8_t> stored = Numbered24(5, height).bytes;
    // The writer asks for RowAddress, which may write, so unlike the reader it must end up with
    // its own image, as checked after the loop.
    TBitmap writer;
    writer.CopyFrom(source.get());
    for (int32_t y = 0; y < 3; ++y) {
      // For height 3, row y = 0 is the third stored row, at offset 32; for height -3 it is at
      // offset 0.
      const uint8_t* fixtureRow = stored.data() + 16 * (height > 0 ? 2 - y : y);
      // Only the 15 pixel bytes are compared; the padding byte is left out.
      EXPECT_EQ(std::memcmp(reader.ReadOnlyRowAddress(y), fixtureRow, 15), 0) << height << " row " << y;
      EXPECT_EQ(std::memcmp(writer.RowAddress(y), fixtureRow, 15), 0) << height << " row " << y;
    }
    EXPECT_NE(&writer.Image(), shared);
  }
}

// The source keeps a device image with no pixel store, so reading rows cannot share it and the
// reader must build a store of its own, leaving the source untouched.
TEST(ReadOnlyRows, ASharedDeviceImageStillGivesTheReaderItsOwnPixelStore) {
  StoreSpec spec = Spec(4, 2, 8, BI_RLE8);
  spec.colors = {0x102030, 0x405060};
  spec.bytes = {4, 1, 0, 0, 2, 0, 2, 1, 0, 1};  // bottom row colour 1; top row two of colour 0, then 1
  auto device = MakeDeviceBitmap(spec);
  ASSERT_EQ(device->PixelDepth(), pdDevice);
  TBitmap reader;
  reader.CopyFrom(device.get());

  // Reading a row is the step that makes the reader leave the shared device image.
  const uint8_t* top = reader.ReadOnlyRowAddress(0);
  EXPECT_NE(&reader.Image(), &device->Image());
  EXPECT_EQ(device->PixelDepth(), pdDevice);
  EXPECT_EQ(device->Image().StoreHandle, nullptr) << "the shared holder gains no store copy";
  // The top row decodes to indices 0, 0, 1, 1, which map through the two table colours to these
  // values.
  const uint32_t expectedTop[4] = {0x102030, 0x102030, 0x405060, 0x405060};
  for (int x = 0; x < 4; ++x) {
    uint32_t v = 0;
    // The first three bytes of each 4-byte pixel fill the low bytes of v, giving the 0xRRGGBB
    // value.
    std::memcpy(&v, top + 4 * x, 3);
    EXPECT_EQ(v, expectedTop[x]) << x;
  }
}

// Converting the copy to 24-bit must give it new pixels and leave the source's image, holder
// count, depth and bytes as they were.
TEST(ReadOnlyRows, ConvertingASharedPictureLeavesItsHolderAsItWas) {
  StoreSpec spec = Spec(3, 2, 8);
  spec.colors = {0x0000FF, 0x00FF00, 0xFF0000};
  // Two rows of three indices, each padded to four bytes; the first stored row is the bottom one.
  spec.bytes = {0, 1, 2, 0, 2, 1, 0, 0};
  auto source = MakeStoreBitmap(spec);
  const TBitmapImage* holder = &source->Image();
  std::vector<uint8_t> before(static_cast<const uint8_t*>(holder->Section.dsBm.bmBits),
                              static_cast<const uint8_t*>(holder->Section.dsBm.bmBits) + spec.bytes.size());
  TBitmap work;
  work.CopyFrom(source.get());
  work.SetPixelDepth(pd24Bit);
  EXPECT_EQ(&source->Image(), holder);
  // The count falls back to 1 because the converted copy let go of its share.
  EXPECT_EQ(holder->ReferenceCount(), 1);
  EXPECT_EQ(source->PixelDepth(), pd8Bit);
  EXPECT_EQ(std::memcmp(holder->Section.dsBm.bmBits, before.data(), before.size()), 0);
  EXPECT_EQ(work.PixelDepth(), pd24Bit);
  // The top row is the second stored row, indices 2, 1, 0. Byte 4 is the green byte of pixel 1
  // (bytes 3 to 5 are blue, green, red), and index 1 is 0x00FF00.
  EXPECT_EQ(work.ReadOnlyRowAddress(0)[4], 0xFF) << "top row, pixel 1: green";
}

}  // namespace
}  // namespace picvert
