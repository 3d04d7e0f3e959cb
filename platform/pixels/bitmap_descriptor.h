#pragma once
// What a BMP info header says about the pixel data that follow it: the header
// sizes that change its layout, where the masks and the colour table sit, the
// bit count, the encoding and the row geometry. Worked out in one place, so
// the BMP reader, the pixel services and the size estimate of a run agree.
#include <cstdint>

#include "platform/pixels/pixel_records.h"

namespace picvert {

// Header sizes that decide a header's layout.
inline constexpr uint32_t kCoreHeaderSize = 12;        // BITMAPCOREHEADER
inline constexpr uint32_t kShortestOs2HeaderSize = 16; // an OS/2 2.x header cut after its bit count
inline constexpr uint32_t kInfoHeaderSize = 40;        // BITMAPINFOHEADER
inline constexpr uint32_t kHeaderWithMasks = 52;       // long enough to hold red, green and blue masks
inline constexpr uint32_t kHeaderWithAlphaMask = 56;   // long enough to hold the alpha mask too
inline constexpr uint32_t kOs2HeaderSize = 64;         // the whole OS/2 2.x header
inline constexpr uint32_t kV5HeaderSize = 124;         // BITMAPV5HEADER
// The masks sit here in the block: after a 40-byte header, or inside a longer one.
inline constexpr uint32_t kMasksAt = 40;
inline constexpr uint32_t kAlphaMaskAt = 52;

// How the pixel data are encoded. Rows: uncompressed rows of 1 to 32 bits
// (with bit fields, alpha ones too); the others each need their own decoder.
enum class PixelEncoding { None, Rows, Rows64, Rle8, Rle4, Rle24, Huffman1D, Jpeg, Png };

struct BitmapDescriptor {
  uint32_t HeaderSize = 0;            // the info header's bytes in the block (biSize)
  int32_t Width = 0;
  int32_t Rows = 0;                   // positive row count (negative only for a height of -2^31)
  bool TopDown = false;
  uint16_t BitCount = 0;
  uint32_t Compression = BI_RGB;
  PixelEncoding Encoding = PixelEncoding::None;  // None: no encoding we know at this bit count
  bool Masks = false;                 // the rows are bit fields, masks at kMasksAt
  bool AlphaMask = false;             // and an alpha mask at kAlphaMaskAt
  uint32_t MaskBytesAfterHeader = 0;  // 12 or 16 after a 40-byte header; longer ones hold them inside
  uint32_t ColorTableAt = 0;          // offset of the colour table in the block
  uint32_t StatedImageSize = 0;       // biSizeImage as the header gives it (0: not stated)
  int64_t Stride = 0;                 // bytes per row; 0 for an embedded picture, whose rows are its codec's
  // An embedded JPEG or PNG picture: its size is the header's, its rows the codec's.
  bool Embedded() const { return Encoding == PixelEncoding::Jpeg || Encoding == PixelEncoding::Png; }
  // Whether a reader puts the data straight into a pixel store, which then
  // refuses what it can't hold; every other compression is decoded into a
  // device image (compression 3 at 1 bit is OS/2's Huffman 1D).
  bool Uncompressed() const {
    return (Compression == BI_RGB && BitCount != 64) || (Compression == BI_BITFIELDS && BitCount != 1);
  }
};

inline bool IsIndexedBitCount(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The descriptor of an info header (biSize the header's bytes in the block, a
// core header already widened to 40). Reads the header's fields only.
BitmapDescriptor DescribeBitmap(const BITMAPINFOHEADER& header);

}  // namespace picvert
