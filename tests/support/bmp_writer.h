#pragma once
// A BMP writer of our own for tests, fuzz seeds and benchmark files: every
// header kind, bit count and compression, well-formed or deliberately not.
// Colours are 0xRRGGBB throughout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace picvert::testing {

struct BmpSpec {
  // biWidth (for a core header written as its low 16 bits).
  int32_t width = 1;
  // biHeight: positive stores the bottom row first; negative is top-down. A
  // core header writes its low 16 bits, so 40000 stays bottom-up there.
  int32_t height = 1;
  // Bits per pixel: 1, 2, 4, 8, 16, 24, 32 (any value for malformed files).
  uint16_t bitCount = 24;
  // BI_RGB (0), BI_RLE8 (1), BI_RLE4 (2), BI_BITFIELDS (3) or any other value.
  // OS/2 RLE24 (4 at 24 bits) and Huffman 1D (3 at 1 bit) encode `pixels`;
  // BI_JPEG and BI_PNG take their picture from pixelData.
  uint32_t compression = 0;
  // 12 writes a core header; 40, 108, 124 the info headers; any other size
  // writes an info header of that many bytes (bytes past 40 zero but for masks),
  // cut after `headerSize` bytes when shorter than 40 (OS/2 2.x).
  uint32_t headerSize = 40;
  // biPlanes (bcPlanes).
  uint16_t planes = 1;
  // Red, green, blue masks for BI_BITFIELDS: written as 12 bytes after a
  // 40-byte header, or inside a header of 52 bytes or more (offset 40).
  std::array<uint32_t, 3> masks{};
  // The alpha mask: inside a header of 56 bytes or more (offset 52), or as the
  // fourth mask after a 40-byte BI_ALPHABITFIELDS (6) header.
  uint32_t alphaMask = 0;
  // 16- and 32-bit pixels with an alpha mask: each pixel's 8-bit alpha, top
  // row first, put into the field by its top bits (missing ones: 255).
  std::vector<uint8_t> alphas;
  // 64-bit pixels, top row first: blue, green, red, alpha as written (signed,
  // 13 fraction bits). Used instead of `pixels` at 64 bits.
  std::vector<std::array<int16_t, 4>> wide;
  // Headers of 124 bytes: bV5CSType and bV5Intent; a profile is written after
  // the pixel data (before trailing bytes), bV5ProfileData and bV5ProfileSize
  // pointing at it unless given.
  uint32_t csType = 0;
  uint32_t intent = 0;
  std::vector<uint8_t> profile;
  std::optional<uint32_t> profileData;
  std::optional<uint32_t> profileSize;
  // The colour table as written.
  std::vector<uint32_t> colors;
  // Bytes per table entry: 0 chooses 3 after a core header and 4 otherwise.
  int tableEntrySize = 0;
  // biClrUsed as written. Unset: 0 when the table holds the default count for
  // the bit count (2, 4, 16, 256 up to 8 bits, none above), else the table's size.
  std::optional<uint32_t> clrUsed;
  // biSizeImage as written. Unset: the true size of the pixel data.
  std::optional<uint32_t> sizeImage;
  // bfOffBits as written. Unset: the true offset of the pixel data.
  std::optional<uint32_t> offBits;
  // Bytes of 0xEE between the colour table and the pixel data.
  size_t gap = 0;
  int32_t xPelsPerMeter = 2835;
  int32_t yPelsPerMeter = 2835;
  uint32_t clrImportant = 0;
  // width x |height| logical pixels, top row first: colour-table indices for
  // bit counts up to 8 and for RLE data, 0xRRGGBB colours above 8 bits.
  std::vector<uint32_t> pixels;
  // RLE only: pixels of this index are skipped with deltas, end of line or end
  // of bitmap instead of being encoded; they decode to black.
  int rleSkipIndex = -1;
  // Written as the pixel data instead of encoding `pixels` (e.g. RLE bytes as given).
  std::optional<std::vector<uint8_t>> pixelData;
  // Bytes of 0xDD after the pixel data.
  size_t trailing = 0;
  // The file is cut to this many bytes.
  std::optional<size_t> cutTo;
};

// The whole file.
std::vector<uint8_t> WriteBmp(const BmpSpec& spec);
// The pixel data as WriteBmp writes them (before any cut).
std::vector<uint8_t> EncodePixels(const BmpSpec& spec);
// Offset of the pixel data in the file (header, masks, table and gap).
size_t PixelDataOffset(const BmpSpec& spec);

// The 24-bit colour each pixel must show once read, top row first, width x
// |height| entries. Uncompressed data are decoded from the bytes written (so a
// cut file gives zero bytes past the cut: index 0, or black); masks of 5 and 6
// bits widen by repeating their high bits. RLE files are taken from `pixels`
// (skipped pixels and indices past the table black); cuts of RLE data and RLE
// pixelData are not modelled.
std::vector<uint32_t> ExpectedColors(const BmpSpec& spec);

// Bytes per stored row: rows padded to whole 32-bit units.
size_t RowStride(int32_t width, int bitCount);

// Encodes indices (top row first) as BI_RLE8 / BI_RLE4 data, bottom row first:
// encoded runs, absolute runs, end of line, end of bitmap, and for pixels of
// skipIndex (-1: none) deltas across and up.
std::vector<uint8_t> EncodeRle(int32_t width, int32_t height, const std::vector<uint32_t>& indices, bool rle4,
                               int skipIndex = -1);

// Encodes colours (0xRRGGBB, top row first) as OS/2 RLE24 data, bottom row
// first: encoded runs, absolute runs, end of line and end of bitmap.
std::vector<uint8_t> EncodeRle24(int32_t width, int32_t height, const std::vector<uint32_t>& colors);

// Encodes indices 0 and 1 (top row first) as OS/2 Huffman 1D data, bottom row
// first: each row white and black runs in the fax Modified Huffman code,
// starting with white, padded to a whole byte. whiteIndex says which index is white.
std::vector<uint8_t> EncodeHuffman1D(int32_t width, int32_t height, const std::vector<uint32_t>& indices,
                                     uint32_t whiteIndex);

// How often each code occurs in RLE data, so tests can show they cover them all.
struct RleCodes {
  int Runs = 0;
  int Absolutes = 0;
  int PaddedAbsolutes = 0;
  int EndOfLines = 0;
  int EndOfBitmaps = 0;
  int Deltas = 0;    // across only
  int DeltasUp = 0;  // with a row step
};
RleCodes CountRleCodes(const std::vector<uint8_t>& data, bool rle4);

// Hand-made RLE data, escape by escape.
class RleBuilder {
public:
  explicit RleBuilder(bool rle4) : rle4_(rle4) {}
  // An encoded run: count pixels of `value` (RLE4: the two nibbles alternate).
  RleBuilder& Run(uint8_t count, uint8_t value);
  // An absolute run of 3 to 255 indices, padded to a 16-bit boundary.
  RleBuilder& Absolute(const std::vector<uint8_t>& indices);
  RleBuilder& EndOfLine();
  RleBuilder& EndOfBitmap();
  RleBuilder& Delta(uint8_t dx, uint8_t dy);
  // Bytes as given.
  RleBuilder& Raw(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
  bool rle4_;
  std::vector<uint8_t> bytes_;
};

}  // namespace picvert::testing
