#pragma once
// Row converters between pixel encodings. A row is decoded into one
// 0x00RRGGBB value per pixel and encoded from those values; a row headed for
// 24 bits goes there in one pass. All three come from one converter, chosen
// once per picture from its layout, so they cannot disagree about a colour.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/pixels/color_masks.h"
#include "platform/pixels/pixel_records.h"
#include "platform/pixels/pixel_services.h"

namespace picvert {

struct PixelLayout {
  uint16_t BitCount = 0;  // 1, 2, 4, 8, 16, 24 or 32
  // 16 and 32 bits: the fields; 5-5-5 and 8-8-8 unless masks were given.
  ColorField Red, Green, Blue;
  // 1 to 8 bits: the colour table as 0x00RRGGBB; indices past the table are black.
  std::array<uint32_t, 256> Colors{};
  uint32_t ColorCount = 0;
};

// The layout of an encoding; masks are used for BI_BITFIELDS only, colors for
// 8 bits or fewer (at most 2^bitCount of them).
PixelLayout MakeLayout(uint16_t bitCount, uint32_t compression, const uint32_t* masks, const RGBQUAD* colors,
                       uint32_t colorCount);

inline uint32_t QuadToRgb(const RGBQUAD& q) {
  return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}
inline RGBQUAD RgbToQuad(uint32_t rgb) {
  return RGBQUAD{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 0};
}

// The rows of one encoding. The code for the layout is picked when the
// converter is made, never per row, and no call allocates.
class RowConverter {
public:
  // `pixels`: how many pixels will be converted in all; a large picture of 16
  // bits gets a table over every pixel value.
  explicit RowConverter(const PixelLayout& layout, int64_t pixels = 0);

  const PixelLayout& Layout() const { return layout_; }
  // Decodes the first `width` pixels of a row.
  void Decode(const uint8_t* row, int32_t width, uint32_t* rgb) const;
  // Encodes `width` pixels into a row of more than 8 bits per pixel; a row of
  // colour indices is left as it is.
  void Encode(const uint32_t* rgb, int32_t width, uint8_t* row) const;
  // Writes the first `width` pixels of the row as 3 * width bytes (blue,
  // green, red): the bytes of Decode then a 24-bit Encode, in one pass.
  // Nothing else of `out` is written.
  void To24(const uint8_t* row, int32_t width, uint8_t* out) const;

private:
  // The code of one encoding, every member made from one per-pixel reader
  // (and, above 8 bits, one per-pixel writer).
  struct Ops;
  static const Ops& Choose(const PixelLayout& layout, bool table16);
  friend void DecodeRow(const PixelLayout&, const uint8_t*, int32_t, uint32_t*);

  PixelLayout layout_;
  std::vector<uint32_t> table16_;  // 0x00RRGGBB per 16-bit value, when worth making
  const Ops* ops_;
};

// RowConverter::Decode without a converter kept: the code is picked on each
// call, and 16-bit rows never go through a table.
void DecodeRow(const PixelLayout& layout, const uint8_t* row, int32_t width, uint32_t* rgb);

// Writes a colour index at pixel x of an indexed row, keeping the other pixels of its byte.
void PutIndex(uint8_t* row, int32_t x, uint16_t bitCount, uint8_t index);

// The picture of an image (a pixel store or a device image) as 24-bit rows,
// each converted from the image's own rows when asked for: a reader that goes
// through the picture a few rows at a time never needs a converted copy of it
// all. The image must stay alive and unchanged while rows are read; a handle
// that is not a live image reads as a picture without rows.
class PictureRowsTo24 {
public:
  explicit PictureRowsTo24(HBITMAP image);

  int32_t Width() const { return width_; }
  int32_t Rows() const { return rows_; }
  // Writes picture row y (0 the top row) as 3 * Width() bytes; nothing else of `out`.
  void Convert(int32_t y, uint8_t* out) const;

private:
  PixelImage* image_;
  int32_t width_ = 0;
  int32_t rows_ = 0;
  RowConverter converter_;
};

}  // namespace picvert
