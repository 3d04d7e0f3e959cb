#include "platform/rle_decoder.h"

#include <algorithm>
#include <array>

namespace picvert {

namespace {

class RleTarget {
public:
  RleTarget(int32_t width, int32_t height, const RGBQUAD* colors, uint32_t colorCount, uint32_t* pixels)
      : width_(width), height_(height), pixels_(pixels) {
    // Each index's pixel value once, not per pixel; indices past the table stay black.
    for (uint32_t i = 0; i < colorCount && i < 256; ++i) {
      const RGBQUAD& c = colors[i];
      values_[i] = uint32_t{c.rgbBlue} | uint32_t{c.rgbGreen} << 8 | uint32_t{c.rgbRed} << 16;
    }
  }

  bool Inside() const { return y_ < height_; }

  // Writes `count` pixels from the cursor on, index(i) giving the i-th; those
  // past the row's end are dropped and the cursor stays at the end.
  template <class Index>
  void Put(unsigned count, Index index) {
    const unsigned room = static_cast<unsigned>(width_ - x_);
    const unsigned n = std::min(count, room);
    uint32_t* out = pixels_ + static_cast<size_t>(y_) * static_cast<size_t>(width_) + static_cast<size_t>(x_);
    for (unsigned i = 0; i < n; ++i) out[i] = values_[index(i)];
    x_ += static_cast<int32_t>(n);
  }

  void EndOfLine() {
    x_ = 0;
    ++y_;
  }

  // The cursor is clamped to the row's end, so repeated deltas can't overflow it.
  void Move(uint8_t dx, uint8_t dy) {
    x_ += dx;
    if (x_ > width_) x_ = width_;
    y_ += dy;
  }

private:
  int32_t width_;
  int32_t height_;
  std::array<uint32_t, 256> values_{};
  uint32_t* pixels_;
  int32_t x_ = 0;
  int32_t y_ = 0;
};

}  // namespace

void DecodeRle(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, const RGBQUAD* colors,
               uint32_t colorCount, uint32_t* pixels) {
  if (width <= 0 || height <= 0 || data == nullptr || pixels == nullptr) return;
  if (colors == nullptr) colorCount = 0;
  RleTarget target(width, height, colors, colorCount, pixels);
  size_t pos = 0;
  while (target.Inside() && size - pos >= 2) {
    const uint8_t count = data[pos];
    const uint8_t value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // Encoded run: one index, or in 4-bit data two indices taken in turn.
      if (rle4) {
        const uint8_t pair[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
        target.Put(count, [&](unsigned i) { return pair[i & 1]; });
      } else {
        target.Put(count, [&](unsigned) { return value; });
      }
      continue;
    }
    if (value == 0) {
      target.EndOfLine();
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (size - pos < 2) return;
      target.Move(data[pos], data[pos + 1]);
      pos += 2;
    } else {
      // Absolute run of `value` indices, its bytes padded to a 16-bit boundary.
      const size_t bytes = rle4 ? (value + 1u) / 2u : value;
      const size_t available = size - pos;
      const uint8_t* run = data + pos;
      // The data may stop inside the run: its pixels up to there are written.
      const size_t present = rle4 ? std::min<size_t>(value, 2 * available) : std::min<size_t>(value, available);
      if (rle4) {
        target.Put(static_cast<unsigned>(present),
                   [&](unsigned i) { return (i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4; });
      } else {
        target.Put(static_cast<unsigned>(present), [&](unsigned i) { return run[i]; });
      }
      if (present < value) return;
      const size_t padded = bytes + (bytes & 1);
      if (padded > available) return;
      pos += padded;
    }
  }
}

}  // namespace picvert
