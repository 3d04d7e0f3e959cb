#pragma once
// A bitmap's picture as plain pixel rows, and back: how the picture reaches a
// windowing layer (drawing, the clipboard) without this library knowing it.
#include <cstdint>
#include <memory>
#include <vector>

namespace picvert {

class TBitmap;

struct TPixelRows {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BytesPerPixel = 0;  // 3 (blue, green, red) or 4 (blue, green, red, 255)
  int64_t Stride = 0;         // bytes from one row to the next, rows top first, no padding
  std::vector<uint8_t> Bytes;
};

// The picture in rows of 32-bit pixels, blue first with 255 as the fourth
// byte (the memory order of a little-endian 0xAARRGGBB), or of 24-bit pixels.
// Any pixel depth; the bitmap itself is left as it is. An empty bitmap gives no rows.
TPixelRows TopDownRows32(TBitmap& bitmap);
TPixelRows TopDownRows24(TBitmap& bitmap);

// A 24-bit bitmap of the picture in top-down rows of 32-bit pixels, blue
// first; the fourth byte is ignored. Stride is the distance between rows.
std::unique_ptr<TBitmap> BitmapFromTopDownRows32(const uint8_t* rows, int32_t width, int32_t height, int64_t stride);

}  // namespace picvert
