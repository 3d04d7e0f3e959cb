/*
 * Builds reproducible pictures for the benchmarks: a xorshift generator adds noise over sums of
 * sines and cosines, and ToIndices rounds each colour into the cube that IndexedPalette lays out.
 */
#include "bench/corpus.h"

#include <algorithm>
#include <cmath>

namespace picvert::bench {

namespace {
// Each call advances the caller's state in place and returns it, so the same starting state always
// replays the same sequence.
uint32_t Next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
// Clamps to 0..255 and then truncates, so 254.9 gives 254 and -3 gives 0.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }
}  // namespace

std::vector<uint32_t> PhotoLikePicture(int32_t width, int32_t height, uint32_t seed) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t state = seed * 2654435761u + 1;
  // A few broad waves per channel stand for sky, light and shade.
  const double fx = 6.2831853 / width, fy = 6.2831853 / height;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = x * fx, v = y * fy;
      const double base = 128 + 70 * std::sin(1.3 * u + 0.7 * v) + 30 * std::cos(3.1 * v - 0.4 * u);
      const uint32_t n = Next(state);
      // The low four bits give 0..15, so the noise runs from -7.5 to 7.5 in steps of one.
      const double noise = static_cast<int>(n & 15) - 7.5;
      const uint8_t r = Clamp(base + 40 * std::sin(2.0 * u) + noise);
      const uint8_t g = Clamp(base * 0.9 + 25 * std::cos(1.7 * v) + noise * 0.8);
      const uint8_t b = Clamp(255 - base * 0.8 + 20 * std::sin(4.0 * u + v) + noise);
      out[static_cast<size_t>(y) * width + x] = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    }
  }
  return out;
}

std::vector<uint32_t> IndexedPalette() {
  std::vector<uint32_t> p;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b) p.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 255 / 6) << 8 | uint32_t(b * 51));
  // The cube's 6x7x6 loops give 252 entries, so the grey ramp adds four: i*255/3 for i = 0..3,
  // that is 0, 85, 170 and 255.
  for (int i = 0; p.size() < 256; ++i) {
    uint32_t v = static_cast<uint32_t>(i * 255 / 3);
    p.push_back(v << 16 | v << 8 | v);
  }
  return p;
}

std::vector<uint32_t> ToIndices(const std::vector<uint32_t>& colours) {
  std::vector<uint32_t> out(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    const uint32_t c = colours[i];
    // Each channel rounds to its nearest cube level: red 200 gives (200+25)/51 = 4, the level 204.
    // The index follows the loop order of IndexedPalette, so it stays within 0..251 and never
    // picks a grey entry.
    const int r = ((c >> 16 & 255) + 25) / 51, g = ((c >> 8 & 255) * 6 + 127) / 255, b = ((c & 255) + 25) / 51;
    out[i] = static_cast<uint32_t>((r * 7 + g) * 6 + b);
  }
  return out;
}

}  // namespace picvert::bench
