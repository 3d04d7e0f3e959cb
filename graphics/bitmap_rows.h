#pragma once
// A bitmap's picture as plain pixel rows, and back: how the picture reaches a
// windowing layer (drawing, the clipboard) without this library knowing it.
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/pixels/row_converters.h"

namespace picvert {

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

// A bitmap's picture as 24-bit rows (blue, green, red), top row first,
// converted a band of rows at a time into one buffer that each band reuses:
// a reader of a picture in another encoding never needs a whole 24-bit copy.
// The bitmap is left as it is; the reader shares its picture, which stays
// alive and unchanged for the reader whatever happens to the bitmap meanwhile.
// Reads the same colours as a copy set to pd24Bit.
class TBandRows24 {
public:
  TBandRows24(TBitmap& bitmap, int32_t bandRows);

  int32_t Width() const { return rows_.Width(); }
  int32_t Height() const { return rows_.Rows(); }
  int32_t BandRows() const { return bandRows_; }
  size_t BandBytes() const { return size_t{3} * static_cast<size_t>(Width()) * static_cast<size_t>(bandRows_); }
  // Converts picture rows first .. first + count - 1 (count at most BandRows())
  // into the band, made on the first call: row k of them at k * 3 * Width()
  // bytes. Valid until the next call.
  uint8_t* Rows(int32_t first, int32_t count);
  // Converts the same rows into `out` instead, laid out as in the band. Reads
  // the shared picture only, so one other thread at a time may call it while
  // the bitmap's own thread goes on.
  void RowsInto(int32_t first, int32_t count, uint8_t* out) const;

private:
  TBitmap picture_;
  PictureRowsTo24 rows_;
  int32_t bandRows_;
  std::unique_ptr<uint8_t[]> band_;
};

}  // namespace picvert
