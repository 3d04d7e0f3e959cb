// 64-bit pixels: linear light in fixed point, brought to 8-bit sRGB.
#include <array>
#include <cmath>
#include <cstring>

#include "graphics/bmp/payload_decoders.h"

namespace picvert {

namespace {

constexpr int kOne = 1 << 13;  // 1.0 in the format's fixed point

// Every value from 0 to 1.0, through the sRGB transfer curve, rounded to 8 bits.
const std::array<uint8_t, kOne + 1>& SrgbOfLinear() {
  static const auto table = [] {
    std::array<uint8_t, kOne + 1> t{};
    for (int v = 0; v <= kOne; ++v) {
      const double linear = double(v) / kOne;
      const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
      t[v] = static_cast<uint8_t>(std::lround(encoded * 255));
    }
    return t;
  }();
  return table;
}

int Clamped(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);  // little-endian, as the format is
  return v < 0 ? 0 : v > kOne ? kOne : v;
}

}  // namespace

void DecodeRow64(const uint8_t* row, int32_t width, uint32_t* argb) {
  const auto& srgb = SrgbOfLinear();
  for (int32_t x = 0; x < width; ++x, row += 8) {
    const uint32_t b = srgb[Clamped(row)], g = srgb[Clamped(row + 2)], r = srgb[Clamped(row + 4)];
    // Alpha is no light: scaled straight to 8 bits.
    const uint32_t a = static_cast<uint32_t>((Clamped(row + 6) * 255 + kOne / 2) / kOne);
    argb[x] = a << 24 | r << 16 | g << 8 | b;
  }
}

}  // namespace picvert
