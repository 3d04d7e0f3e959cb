#include "platform/pixels/rle_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace picvert {

namespace {

// Row v holds sixteen copies of the index v.
constexpr auto kSplat = [] {
  std::array<std::array<uint8_t, 16>, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v].fill(static_cast<uint8_t>(v));
  return table;
}();

// Photographs give runs of a few pixels each, so the walk keeps its cursor in
// locals and spends as little as it can per run; 8-bit and 4-bit data get a
// walk each. `Pixel` is what a pixel of the output holds; `value(index)` gives
// it for a colour index.
template <bool Rle4, class Pixel, class Value>
void WalkRle(const uint8_t* data, size_t size, int32_t width, int32_t height, Pixel blank, Pixel* pixels,
             Value value) {
  const size_t w = static_cast<size_t>(width);
  int32_t x = 0, y = 0;  // the cursor; x never passes the row's end
  Pixel* row = pixels;   // row y, while y < height
  // A short run is written as a burst of kBurst pixels (16 bytes of indices)
  // where the row has room, which spares a mispredicted loop exit per run;
  // the next run overwrites the surplus. Pixels from the cursor on are
  // untouched blank but for that surplus, which never reaches past the next
  // kBurst of them: before the cursor moves in any other way, those go back
  // to blank.
  constexpr unsigned kBurst = sizeof(Pixel) == 1 ? 16 : 8;
  auto settle = [&] {
    if (y < height) std::fill_n(row + x, std::min<int32_t>(kBurst, width - x), blank);
  };

  size_t pos = 0;
  [&] {
    while (y < height && size - pos >= 2) {
      if constexpr (!Rle4 && sizeof(Pixel) == 1) {
        // Index output, where runs are short and far from the row's end: each
        // run is one 16-byte copy, from a row of the splat table or from the
        // data, in a loop that checks only what these runs can break. (Picking
        // the source with masks instead of a branch made the walk slower: the
        // next run's position then waits on this one's bytes.)
        while (size - pos >= 2 + kBurst && x + static_cast<int32_t>(kBurst) <= width) {
          const unsigned count = data[pos];
          const unsigned second = data[pos + 1];
          const unsigned n = count != 0 ? count : second;
          if (n > kBurst || (count == 0 && second < 3)) break;
          const uint8_t* from = count != 0 ? kSplat[second].data() : data + pos + 2;
          std::memcpy(row + x, from, kBurst);
          x += static_cast<int32_t>(n);
          pos += count != 0 ? 2 : 2 + second + (second & 1);
        }
        if (size - pos < 2) break;
      }
      const unsigned count = data[pos];
      const unsigned second = data[pos + 1];
      pos += 2;
      if (count > 0) {
        // Encoded run: one index, or in 4-bit data two indices taken in turn;
        // pixels past the row's end are dropped.
        Pixel* out = row + x;
        if (!Rle4 && count <= kBurst && x + static_cast<int32_t>(kBurst) <= width) {
          const Pixel v = value(second);
          for (unsigned i = 0; i < kBurst; ++i) out[i] = v;
          x += static_cast<int32_t>(count);
          continue;
        }
        const unsigned n = std::min(count, static_cast<unsigned>(width - x));
        if (!Rle4) {
          std::fill_n(out, n, value(second));
        } else {
          const Pixel pair[2] = {value(second >> 4), value(second & 0x0F)};
          for (unsigned i = 0; i < n; ++i) out[i] = pair[i & 1];
        }
        x += static_cast<int32_t>(n);
        continue;
      }
      if (second == 0) {
        settle();
        x = 0;
        if (++y < height) row += w;
      } else if (second == 1) {
        return;
      } else if (second == 2) {
        if (size - pos < 2) return;
        settle();
        // The cursor is clamped to the row's end, so repeated deltas can't overflow it.
        x = std::min(x + data[pos], width);
        y += data[pos + 1];
        pos += 2;
        if (y < height) row = pixels + static_cast<size_t>(y) * w;
      } else {
        // Absolute run of `second` indices, its bytes padded to a 16-bit boundary.
        const size_t bytes = Rle4 ? (second + 1u) / 2u : second;
        const size_t available = size - pos;
        const uint8_t* run = data + pos;
        // The data may stop inside the run: its pixels up to there are written.
        const size_t present = std::min<size_t>(second, Rle4 ? 2 * available : available);
        const unsigned n = static_cast<unsigned>(std::min<size_t>(present, static_cast<size_t>(width - x)));
        Pixel* out = row + x;
        if (!Rle4 && n <= kBurst && available >= kBurst && x + static_cast<int32_t>(kBurst) <= width) {
          // Most absolute runs are short: a burst, as for encoded runs.
          for (unsigned i = 0; i < kBurst; ++i) out[i] = value(run[i]);
        } else if (!Rle4) {
          for (unsigned i = 0; i < n; ++i) out[i] = value(run[i]);
        } else {
          for (unsigned i = 0; i < n; ++i) out[i] = value((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4);
        }
        x += static_cast<int32_t>(n);
        if (present < second) return;
        const size_t padded = bytes + (bytes & 1);
        if (padded > available) return;
        pos += padded;
      }
    }
  }();
  settle();
}

}  // namespace

void DecodeRle(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, const RGBQUAD* colors,
               uint32_t colorCount, uint32_t* pixels) {
  if (width <= 0 || height <= 0 || data == nullptr || pixels == nullptr) return;
  if (colors == nullptr) colorCount = 0;
  // Each index's pixel value once, not per pixel; indices past the table stay black.
  std::array<uint32_t, 256> values{};
  for (uint32_t i = 0; i < colorCount && i < 256; ++i)
    values[i] = uint32_t{colors[i].rgbBlue} | uint32_t{colors[i].rgbGreen} << 8 | uint32_t{colors[i].rgbRed} << 16;
  const auto value = [&](unsigned i) { return values[i]; };
  if (rle4)
    WalkRle<true, uint32_t>(data, size, width, height, 0u, pixels, value);
  else
    WalkRle<false, uint32_t>(data, size, width, height, 0u, pixels, value);
}

void DecodeRleIndices(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, uint8_t blank,
                      uint8_t* indices) {
  if (width <= 0 || height <= 0 || data == nullptr || indices == nullptr) return;
  const auto value = [](unsigned i) { return static_cast<uint8_t>(i); };
  if (rle4)
    WalkRle<true, uint8_t>(data, size, width, height, blank, indices, value);
  else
    WalkRle<false, uint8_t>(data, size, width, height, blank, indices, value);
}

}  // namespace picvert
