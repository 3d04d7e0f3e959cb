// What an info header says about its pixel data, as the reader, the pixel
// services and the run's estimate all take it.
#include "platform/pixels/bitmap_descriptor.h"

#include <gtest/gtest.h>

#include <climits>

namespace picvert {
namespace {

using E = PixelEncoding;

TEST(BitmapDescriptor, EncodingsByCompressionBitCountHeaderSizeAndRowOrder) {
  struct Case {
    uint32_t compression;
    uint16_t bits;
    uint32_t headerSize;
    int32_t height;
    E encoding;
    bool uncompressed;  // read straight into a pixel store
  } cases[] = {
      {BI_RGB, 1, 40, 2, E::Rows, true},          {BI_RGB, 2, 40, 2, E::Rows, true},
      {BI_RGB, 24, 40, -2, E::Rows, true},        {BI_RGB, 3, 40, 2, E::None, true},   // a store refuses it
      {BI_RGB, 64, 40, 2, E::Rows64, false},      {BI_RGB, 64, 40, -2, E::Rows64, false},
      {BI_BITFIELDS, 16, 40, 2, E::Rows, true},   {BI_BITFIELDS, 32, 108, -2, E::Rows, true},
      {BI_BITFIELDS, 32, 48, 2, E::None, true},   // masks neither after nor inside the header
      {BI_BITFIELDS, 8, 40, 2, E::None, true},    {BI_BITFIELDS, 1, 64, 2, E::Huffman1D, false},
      {BI_BITFIELDS, 1, 64, -2, E::None, false},  // Huffman 1D is bottom-up only
      {BI_ALPHABITFIELDS, 32, 40, 2, E::Rows, false}, {BI_ALPHABITFIELDS, 16, 56, -2, E::Rows, false},
      {BI_ALPHABITFIELDS, 32, 52, 2, E::None, false}, // no room for the alpha mask
      {BI_RLE8, 8, 40, 2, E::Rle8, false},        {BI_RLE8, 8, 40, -2, E::None, false},
      {BI_RLE8, 4, 40, 2, E::None, false},        {BI_RLE4, 4, 40, 2, E::Rle4, false},
      {BI_JPEG, 24, 64, 2, E::Rle24, false},      {BI_JPEG, 24, 16, 2, E::Rle24, false},
      {BI_JPEG, 24, 64, -2, E::None, false},      {BI_JPEG, 24, 108, 2, E::Jpeg, false},
      {BI_JPEG, 0, 40, -2, E::Jpeg, false},       {BI_PNG, 0, 124, 2, E::Png, false},
      {9, 8, 40, 2, E::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "compression " << c.compression << ", " << c.bits << " bits, header "
                                      << c.headerSize << ", height " << c.height);
    const BitmapDescriptor d = DescribeBitmap({c.headerSize, 5, c.height, 1, c.bits, c.compression, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.Encoding, c.encoding);
    EXPECT_EQ(d.Uncompressed(), c.uncompressed);
    EXPECT_EQ(d.TopDown, c.height < 0);
    EXPECT_EQ(d.Rows, 2);
  }
}

TEST(BitmapDescriptor, WhereTheMasksAndTheColourTableSit) {
  struct Case {
    uint32_t compression;
    uint16_t bits;
    uint32_t headerSize;
    bool masks, alphaMask;
    uint32_t masksAfterHeader, tableAt;
  } cases[] = {
      {BI_RGB, 8, 40, false, false, 0, 40},
      {BI_BITFIELDS, 16, 40, true, false, 12, 52},
      {BI_ALPHABITFIELDS, 32, 40, true, true, 16, 56},
      {BI_BITFIELDS, 32, 52, true, false, 0, 52},     // inside the header, no alpha
      {BI_BITFIELDS, 32, 108, true, true, 0, 108},    // inside, with alpha
      {BI_RGB, 32, 124, false, false, 0, 124},        // masks of a header without bit fields mean nothing
      {BI_BITFIELDS, 24, 40, false, false, 0, 40},    // no bit fields at 24 bits: none read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "compression " << c.compression << ", header " << c.headerSize);
    const BitmapDescriptor d = DescribeBitmap({c.headerSize, 5, 2, 1, c.bits, c.compression, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.Masks, c.masks);
    EXPECT_EQ(d.AlphaMask, c.alphaMask);
    EXPECT_EQ(d.MaskBytesAfterHeader, c.masksAfterHeader);
    EXPECT_EQ(d.ColorTableAt, c.tableAt);
  }
}

TEST(BitmapDescriptor, StrideAndStatedSize) {
  const BitmapDescriptor rows = DescribeBitmap({40, 3, 2, 1, 24, BI_RGB, 77, 0, 0, 0, 0});
  EXPECT_EQ(rows.Stride, 12);
  EXPECT_EQ(rows.StatedImageSize, 77u);
  EXPECT_EQ(DescribeBitmap({40, 3, 2, 1, 1, BI_RGB, 0, 0, 0, 0, 0}).Stride, 4);
  EXPECT_EQ(DescribeBitmap({40, INT32_MAX, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0}).Stride, int64_t{INT32_MAX} * 4);
  // An embedded picture's rows are its codec's.
  EXPECT_EQ(DescribeBitmap({40, 3, 2, 1, 24, BI_PNG, 0, 0, 0, 0, 0}).Stride, 0);
}

}  // namespace
}  // namespace picvert
