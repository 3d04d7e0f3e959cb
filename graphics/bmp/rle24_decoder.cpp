#include <algorithm>

#include "graphics/bmp/payload_decoders.h"

namespace picvert {

namespace {

uint32_t PixelAt(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }

}  // namespace

void DecodeRle24(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* pixels) {
  if (width <= 0 || height <= 0 || data == nullptr || pixels == nullptr) return;
  const size_t w = static_cast<size_t>(width);
  int32_t x = 0, y = 0;  // the cursor; x never passes the row's end
  size_t pos = 0;
  while (y < height && size - pos >= 2) {
    const unsigned count = data[pos];
    const unsigned value = data[pos + 1];
    uint32_t* row = pixels + static_cast<size_t>(y) * w;
    if (count > 0) {
      // Encoded run: the count, then one pixel.
      if (size - pos < 4) return;
      const unsigned n = std::min(count, static_cast<unsigned>(width - x));
      std::fill_n(row + x, n, PixelAt(data + pos + 1));
      x += static_cast<int32_t>(n);
      pos += 4;
      continue;
    }
    pos += 2;
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (size - pos < 2) return;
      x = std::min(x + data[pos], width);
      y += data[pos + 1];
      pos += 2;
    } else {
      // Absolute run of `value` pixels, its bytes padded to a 16-bit boundary;
      // the pixels present up to where the data stop are written.
      const size_t bytes = size_t{value} * 3;
      const size_t available = size - pos;
      const size_t present = std::min<size_t>(value, available / 3);
      const size_t n = std::min(present, static_cast<size_t>(width - x));
      for (size_t i = 0; i < n; ++i) row[x + i] = PixelAt(data + pos + 3 * i);
      x += static_cast<int32_t>(n);
      const size_t padded = bytes + (bytes & 1);
      if (padded > available) return;
      pos += padded;
    }
  }
}

}  // namespace picvert
