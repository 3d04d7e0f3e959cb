#pragma once
// The decoders of the BMP payloads that the pixel services don't take, and
// what is done to a decoded picture before it is shown. Every decoder writes
// into `pixels`: height rows of width 32-bit values 0xAARRGGBB (byte 0 blue,
// 1 green, 2 red, 3 alpha or zero), bottom row first, which the caller has
// zero-filled (a device image from CreateDeviceImage). None reads or writes
// outside the buffers it is given.
#include <cstddef>
#include <cstdint>

#include "platform/pixels/color_masks.h"
#include "platform/pixels/pixel_records.h"

namespace picvert {

// The JPEG codec lives above the BMP reader, so a reader that may meet
// embedded JPEG pictures is handed this decoder; without one they are
// refused. It writes width x height pixels 0x00RRGGBB, row y (0 the top) at
// top + y * rowStep, and refuses (false) data of any other size before it
// decodes anything, and data it can't decode.
using EmbeddedJpegDecoder = bool (*)(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* top,
                                     ptrdiff_t rowStep);

// An ICC profile that a picture's colours are given in, with the rendering
// intent (bV5Intent) to bring them to sRGB with.
struct ColorProfile {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  uint32_t Intent = 0;
};

// OS/2 RLE24: the escapes of BI_RLE8, with 3-byte blue-green-red pixels in
// encoded and absolute runs. Lenient as DecodeRle: runs are clipped to the
// row, a delta or data past the top row ends decoding, so do data that stop.
void DecodeRle24(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* pixels);

// OS/2 Huffman 1D: every row a sequence of white and black runs in the fax
// Modified Huffman code, starting with white. Rows either start on a byte, or,
// when the data begin with an end-of-line code, follow each other bit by bit,
// each after an end-of-line code with any fill zeros before it, as fax
// encoders write them; two end-of-line codes in a row end the page. The
// colour table's brighter entry of its first two is white. An end-of-line code
// inside a row ends it early. Data that end (or end the page) early leave the
// rows not reached black. False when the data can't be decoded: bits that
// begin no code of the run's colour, or runs that pass the row's end.
bool DecodeHuffman1D(const uint8_t* data, size_t size, int32_t width, int32_t height, const RGBQUAD* colors,
                     uint32_t colorCount, uint32_t* pixels);

// An embedded PNG picture, which must be width x height. Decodes into the
// buffer itself, so no more than its size is ever allocated for pixels.
// False (and nothing promised of the buffer) when the data are not a PNG
// picture of that size.
bool DecodePng(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* pixels);

// An embedded JPEG picture, through the decoder the reader was handed; false without one.
bool DecodeEmbeddedJpeg(EmbeddedJpegDecoder decoder, const uint8_t* data, size_t size, int32_t width, int32_t height,
                        uint32_t* pixels);

// A row of 64-bit pixels: blue, green, red, alpha, each a signed 16-bit number
// with 13 fraction bits in linear light, clamped to 0..1; colours to 8-bit sRGB.
void DecodeRow64(const uint8_t* row, int32_t width, uint32_t* argb);

// The alpha of a row of 16- or 32-bit pixels, widened to 8 bits, into the top byte of argb.
void PutAlpha(const ColorField& alpha, const uint8_t* row, uint16_t bitCount, int32_t width, uint32_t* argb);

// Whether the alphas in the top bytes call for laying the picture over white:
// some pixel not opaque, and not every pixel's alpha zero (writers that leave
// the byte at zero mean an opaque picture).
bool IsTranslucent(const uint32_t* argb, size_t count);
// Lays the pixels over white and clears their top bytes.
void CompositeOverWhite(uint32_t* argb, size_t count);
// Clears the top bytes.
void DropAlpha(uint32_t* argb, size_t count);

// Brings colours (0x..RRGGBB, top byte kept) from the profile to sRGB. False,
// with the colours untouched, when the profile is not a valid RGB profile.
bool ConvertToSrgb(const ColorProfile& profile, uint32_t* argb, size_t count);

}  // namespace picvert
