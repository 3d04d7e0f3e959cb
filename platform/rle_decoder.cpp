#include "platform/rle_decoder.h"

namespace picvert {

namespace {

class RleTarget {
public:
  RleTarget(int32_t width, int32_t height, const RGBQUAD* colors, uint32_t colorCount, uint32_t* pixels)
      : width_(width), height_(height), colors_(colors), colorCount_(colorCount), pixels_(pixels) {}

  bool Inside() const { return y_ < height_; }

  // Writes one pixel at the cursor and moves on; past the row's end only the cursor stays put.
  void Put(uint8_t index) {
    if (x_ >= width_) return;
    uint32_t value = 0;
    if (index < colorCount_) {
      const RGBQUAD& c = colors_[index];
      value = uint32_t{c.rgbBlue} | uint32_t{c.rgbGreen} << 8 | uint32_t{c.rgbRed} << 16;
    }
    pixels_[static_cast<size_t>(y_) * static_cast<size_t>(width_) + static_cast<size_t>(x_)] = value;
    ++x_;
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
  const RGBQUAD* colors_;
  uint32_t colorCount_;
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
      for (unsigned i = 0; i < count; ++i) {
        target.Put(rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value);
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
      for (unsigned i = 0; i < value; ++i) {
        const size_t at = rle4 ? i / 2 : i;
        if (at >= available) return;  // the data stop inside the run
        const uint8_t b = data[pos + at];
        target.Put(rle4 ? ((i & 1) ? b & 0x0F : b >> 4) : b);
      }
      const size_t padded = bytes + (bytes & 1);
      if (padded > available) return;
      pos += padded;
    }
  }
}

}  // namespace picvert
