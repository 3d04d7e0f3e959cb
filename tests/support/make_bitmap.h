#pragma once
// Bitmaps with hand-made pixel stores and device images, installed the way the
// BMP reader installs what it reads, for tests of the bitmap and its users.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/bitmap.h"

namespace picvert::testing {

struct StoreSpec {
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down
  uint16_t bitCount = 24;
  uint32_t compression = BI_RGB;  // BI_RLE8 / BI_RLE4 for device images only
  std::array<uint32_t, 3> masks{};  // BI_BITFIELDS
  std::vector<uint32_t> colors;     // 0xRRGGBB, the colour table
  std::vector<uint8_t> bytes;       // the pixel data as stored (rows padded, in stored order)
};

inline StoreSpec Spec(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = BI_RGB,
                      std::array<uint32_t, 3> masks = {}) {
  StoreSpec s;
  s.width = width, s.height = height, s.bitCount = bitCount, s.compression = compression, s.masks = masks;
  return s;
}

// A bitmap holding a pixel store of the description, its bytes copied in; a
// palette is made from the colour table as the reader makes it.
std::unique_ptr<TBitmap> MakeStoreBitmap(const StoreSpec& spec);

// A bitmap holding a device image built from the description and its data
// (uncompressed rows or run-length data).
std::unique_ptr<TBitmap> MakeDeviceBitmap(const StoreSpec& spec);

// The BITMAPINFO block of a description: header, masks after it for
// BI_BITFIELDS, colour table, room for 256 entries.
std::vector<uint32_t> InfoBlock(const StoreSpec& spec);

// The colour of pixel (x, y), 0 the top row, of a 24-bit bitmap, as 0xRRGGBB.
uint32_t Pixel24(TBitmap& bitmap, int32_t x, int32_t y);

}  // namespace picvert::testing
