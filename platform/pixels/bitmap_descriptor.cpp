#include "platform/pixels/bitmap_descriptor.h"

namespace picvert {

namespace {

// The encoding of the data, None when there is none we build at this bit count.
PixelEncoding EncodingOf(const BITMAPINFOHEADER& h) {
  const uint16_t bits = h.biBitCount;
  const bool bottomUp = h.biHeight > 0;
  switch (h.biCompression) {
    case BI_RGB:
      if (bits == 64) return PixelEncoding::Rows64;
      return IsIndexedBitCount(bits) || bits == 16 || bits == 24 || bits == 32 ? PixelEncoding::Rows : PixelEncoding::None;
    case BI_BITFIELDS:
      // At 1 bit the value is OS/2's Huffman 1D, which no bit-field format shares.
      if (bits == 1) return bottomUp ? PixelEncoding::Huffman1D : PixelEncoding::None;
      // Masks neither after nor inside the header.
      if (h.biSize > kInfoHeaderSize && h.biSize < kHeaderWithMasks) return PixelEncoding::None;
      return bits == 16 || bits == 32 ? PixelEncoding::Rows : PixelEncoding::None;
    case BI_ALPHABITFIELDS:
      return (bits == 16 || bits == 32) && (h.biSize == kInfoHeaderSize || h.biSize >= kHeaderWithAlphaMask)
                 ? PixelEncoding::Rows
                 : PixelEncoding::None;
    case BI_RLE8: return bottomUp && bits == 8 ? PixelEncoding::Rle8 : PixelEncoding::None;
    case BI_RLE4: return bottomUp && bits == 4 ? PixelEncoding::Rle4 : PixelEncoding::None;
    case BI_JPEG:
      // At 24 bits with a header no longer than OS/2's, the value is OS/2's RLE24;
      // an embedded JPEG states no bit count of its own, or any.
      if (bits == 24 && h.biSize <= kOs2HeaderSize) return bottomUp ? PixelEncoding::Rle24 : PixelEncoding::None;
      return PixelEncoding::Jpeg;
    case BI_PNG: return PixelEncoding::Png;
    default: return PixelEncoding::None;
  }
}

}  // namespace

BitmapDescriptor DescribeBitmap(const BITMAPINFOHEADER& h) {
  BitmapDescriptor d;
  d.HeaderSize = h.biSize;
  d.Width = h.biWidth;
  d.TopDown = h.biHeight < 0;
  d.Rows = d.TopDown ? static_cast<int32_t>(-int64_t{h.biHeight}) : h.biHeight;  // INT32_MIN stays negative
  d.BitCount = h.biBitCount;
  d.Compression = h.biCompression;
  d.Encoding = EncodingOf(h);
  d.StatedImageSize = h.biSizeImage;
  const bool fieldFormat = h.biCompression == BI_BITFIELDS || h.biCompression == BI_ALPHABITFIELDS;
  d.Masks = d.Encoding == PixelEncoding::Rows && fieldFormat;
  d.AlphaMask = d.Masks && (h.biCompression == BI_ALPHABITFIELDS || h.biSize >= kHeaderWithAlphaMask);
  if (h.biSize == kInfoHeaderSize && (h.biBitCount == 16 || h.biBitCount == 32))
    d.MaskBytesAfterHeader = h.biCompression == BI_BITFIELDS ? 12 : h.biCompression == BI_ALPHABITFIELDS ? 16 : 0;
  d.ColorTableAt = h.biSize + d.MaskBytesAfterHeader;
  d.Stride = d.Embedded() || h.biWidth < 0 ? 0 : StrideOf64(h.biWidth, h.biBitCount);
  return d;
}

}  // namespace picvert
