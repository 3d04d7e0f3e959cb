#pragma once
// Test pictures for runs. A 24-bit BMP file of random colours: the coder
// finds nothing to save on it, so its conversion takes long enough to be
// caught in the middle.
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/bmp_writer.h"

namespace picvert::testing {

inline std::vector<uint8_t> NoiseBmp(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  BmpSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto& p : spec.pixels) p = random() & 0xFFFFFF;
  return WriteBmp(spec);
}

// An 8 x 8 picture of one colour (0xRRGGBB), whose JPEG keeps it nearly exactly.
inline std::vector<uint8_t> SolidBmp(uint32_t rgb) {
  BmpSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.pixels.assign(64, rgb);
  return WriteBmp(spec);
}

}  // namespace picvert::testing
