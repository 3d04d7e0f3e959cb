// Run-length decoding, into pixels and into colour indices, against a plain
// pixel-by-pixel reading of the codes, on random code streams: short runs are
// written in bursts whose surplus must never show, whatever code follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pixels/rle_decoder.h"

namespace picvert {
namespace {

// The codes read one pixel at a time, as the format states them.
std::vector<uint32_t> Reference(const std::vector<uint8_t>& d, bool rle4, int32_t w, int32_t h,
                                const std::vector<RGBQUAD>& colors) {
  // Every pixel starts black (0), so pixels that skips, early ends and truncation never reach stay
  // black.
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
  int32_t x = 0, y = 0;
  // A pixel past the row's right edge is dropped without wrapping to the next row. The loop only
  // calls this while y < h, so the index into out stays in range.
  auto put = [&](unsigned index) {
    if (x >= w) return;
    uint32_t v = 0;
    // An index past the table gives black. A table entry packs as 0x00RRGGBB, with blue in the
    // lowest byte.
    if (index < colors.size()) v = colors[index].rgbBlue | colors[index].rgbGreen << 8 | colors[index].rgbRed << 16;
    out[static_cast<size_t>(y) * w + x++] = v;
  };
  size_t pos = 0;
  // Each code takes two bytes, so a single trailing byte is ignored. Decoding also stops once y
  // reaches h.
  while (y < h && d.size() - pos >= 2) {
    const unsigned count = d[pos], value = d[pos + 1];
    pos += 2;
    if (count > 0) {
      // An encoded run repeats one byte. In 4-bit mode its two nibbles alternate, high first, so
      // count 3 with value 0x5A gives indices 5, A, 5.
      for (unsigned i = 0; i < count; ++i) put(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      // A delta cut short by the end of the data ends decoding. x is clamped to w, so x 38 plus 5
      // in a 40-wide row gives 40 and the rest of the row is dropped; y may pass h, which ends the
      // loop.
      if (d.size() - pos < 2) break;
      x = std::min(x + d[pos], w), y += d[pos + 1], pos += 2;
    } else {
      // An absolute run takes one byte per pixel, or half a byte in 4-bit mode: 5 pixels need 3
      // bytes.
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      bool cut = false;
      // Pixels whose bytes are present are drawn before a cut, so a truncated absolute run still
      // shows its first pixels.
      for (unsigned i = 0; i < value && !cut; ++i) {
        const size_t at = pos + (rle4 ? i / 2 : i);
        if (at >= d.size()) {
          cut = true;
        } else {
          put(rle4 ? ((i & 1) ? d[at] & 15 : d[at] >> 4) : d[at]);
        }
      }
      // The run's bytes are padded to an even count, 3 becoming 4. A run or pad byte past the end
      // stops decoding.
      if (cut || pos + bytes + (bytes & 1) > d.size()) break;
      pos += bytes + (bytes & 1);
    }
  }
  return out;
}

TEST(RleRuns, RandomCodeStreamsDecodeAsReadPixelByPixel) {
  // A fixed seed gives every run of the test the same streams, so a failing round can be replayed.
  uint32_t state = 2024;
  auto next = [&](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    const bool rle4 = round % 3 == 2;
    const int32_t w = 1 + static_cast<int32_t>(next(40)), h = 1 + static_cast<int32_t>(next(4));
    // Tables hold 0 to 16 or 0 to 256 entries, so many indices fall past the table.
    std::vector<RGBQUAD> colors(next(rle4 ? 17 : 257));
    for (size_t i = 0; i < colors.size(); ++i)
      colors[i] = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(3 * i + 7), static_cast<uint8_t>(255 - i), 0};
    std::vector<uint8_t> d;
    const int codes = 1 + static_cast<int>(next(30));
    for (int c = 0; c < codes; ++c) {
      // Out of ten draws, one each gives end of line, delta, end of picture, an absolute run and a
      // long run; the other five give short runs of 1 to 8 pixels.
      switch (next(10)) {
        case 0: d.insert(d.end(), {0, 0}); break;
        case 1: d.insert(d.end(), {0, 2, static_cast<uint8_t>(next(6)), static_cast<uint8_t>(next(2))}); break;
        case 2: d.insert(d.end(), {0, 1}); break;
        case 3: {
          // The count is 3 to 32 because, after a zero byte, the values 0, 1 and 2 mean end of
          // line, end of picture and delta.
          const unsigned n = 3 + next(30);  // some past a burst
          d.insert(d.end(), {0, static_cast<uint8_t>(n)});
          const size_t bytes = rle4 ? (n + 1) / 2 : n;
          for (size_t i = 0; i < bytes + (bytes & 1); ++i) d.push_back(static_cast<uint8_t>(next(256)));
          break;
        }
        // Runs of 9 to 48 pixels, longer than most rows, exercise clipping at the right edge.
        case 4: d.insert(d.end(), {static_cast<uint8_t>(9 + next(40)), static_cast<uint8_t>(next(256))}); break;
        default: d.insert(d.end(), {static_cast<uint8_t>(1 + next(8)), static_cast<uint8_t>(next(256))}); break;
      }
    }
    // One stream in four loses 1 to min(size, 5) bytes from its end, which can cut a code short.
    if (next(4) == 0) d.resize(d.size() - 1 - next(static_cast<uint32_t>(std::min<size_t>(d.size(), 5))));
    // The index that stands for skipped pixels must show black: past the
    // table, or a black entry of a full one.
    uint8_t blank = 255;
    if (colors.size() == 256) colors[77] = {0, 0, 0, 0}, blank = 77;
    const auto expected = Reference(d, rle4, w, h, colors);
    std::vector<uint32_t> got(static_cast<size_t>(w) * h, 0);
    DecodeRle(d.data(), d.size(), rle4, w, h, colors.data(), static_cast<uint32_t>(colors.size()), got.data());
    ASSERT_EQ(got, expected) << "round " << round << ", " << w << " x " << h;

    // The buffer starts as blank, and blank is also passed in, so a skipped pixel reads as black
    // below either way.
    std::vector<uint8_t> indices(static_cast<size_t>(w) * h, blank);
    DecodeRleIndices(d.data(), d.size(), rle4, w, h, blank, indices.data());
    for (size_t i = 0; i < indices.size(); ++i) {
      const unsigned k = indices[i];
      // Indices become colours exactly as Reference makes them, so both decoders must match one
      // expected picture.
      got[i] = k < colors.size() ? colors[k].rgbBlue | colors[k].rgbGreen << 8 | colors[k].rgbRed << 16 : 0;
    }
    ASSERT_EQ(got, expected) << "indices, round " << round << ", " << w << " x " << h;
  }
}

}  // namespace
}  // namespace picvert
