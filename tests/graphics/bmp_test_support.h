#pragma once
// Loading test BMP files into bitmaps and reading their pictures back as colours.
#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/system/streams.h"
#include "tests/support/bmp_writer.h"

namespace picvert::testing {

// Reads the bytes with ReadBmpStream from a memory stream standing at `prefix`
// bytes of padding before them; returns the stream's position afterwards.
inline int64_t LoadBytes(TBitmap& bitmap, const std::vector<uint8_t>& bytes, size_t prefix = 0) {
  TMemoryStream stream;
  std::vector<uint8_t> pad(prefix, 0x77);
  stream.WriteBuffer(pad.data(), static_cast<int64_t>(pad.size()));
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(static_cast<int64_t>(prefix));
  bitmap.ReadBmpStream(stream);
  return stream.Position();
}

// The picture as 0xRRGGBB colours, top row first, read from a 24-bit copy so
// the bitmap itself is left as it was.
inline std::vector<uint32_t> PictureOf(TBitmap& bitmap) {
  TBitmap copy;
  copy.CopyFrom(&bitmap);
  copy.SetPixelDepth(pd24Bit);
  std::vector<uint32_t> colors;
  for (int32_t y = 0; y < copy.Height(); ++y) {
    const uint8_t* row = copy.RowAddress(y);
    for (int32_t x = 0; x < copy.Width(); ++x) {
      colors.push_back(row[x * 3] | uint32_t{row[x * 3 + 1]} << 8 | uint32_t{row[x * 3 + 2]} << 16);
    }
  }
  return colors;
}

// A table of n distinct colours, none of them black.
inline std::vector<uint32_t> DistinctColors(size_t n) {
  std::vector<uint32_t> colors(n);
  for (size_t i = 0; i < n; ++i) colors[i] = static_cast<uint32_t>((i * 0x3A2F17 + 0x102030) & 0xFFFFFF) | 0x010101;
  return colors;
}

// width x height pixels of index (x * 7 + y * 3) % modulo, top row first.
inline std::vector<uint32_t> IndexPattern(int32_t width, int32_t height, uint32_t modulo) {
  std::vector<uint32_t> v;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) v.push_back(static_cast<uint32_t>(x * 7 + y * 3) % modulo);
  return v;
}

// Colours whose channels survive 5- and 6-bit fields exactly.
inline std::vector<uint32_t> FieldSafePattern(int32_t width, int32_t height) {
  static const uint8_t levels[] = {0x00, 0x08, 0x10, 0x18, 0xE7, 0xEF, 0xF7, 0xFF};
  std::vector<uint32_t> v;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      v.push_back(uint32_t{levels[(x + y) % 8]} << 16 | uint32_t{levels[(x * 3 + y) % 8]} << 8 | levels[(x * 5 + 2 * y) % 8]);
  return v;
}

// Colours of every kind for 24 and 32 bits.
inline std::vector<uint32_t> ColorPattern(int32_t width, int32_t height) {
  std::vector<uint32_t> v;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)  // unsigned: large pictures wrap around, as they may
      v.push_back((static_cast<uint32_t>(x) * 0x0B1F37u + static_cast<uint32_t>(y) * 0x2C0953u + 0x123456u) & 0xFFFFFF);
  return v;
}

}  // namespace picvert::testing
