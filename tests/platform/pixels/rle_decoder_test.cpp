/*
 * Tests DecodeRle, which turns 8- or 4-bit run-length data, through a colour table, into 32-bit
 * pixels with the bottom row first. Named cases drive each escape code, clipping at row ends and
 * at the top, data that stop early, and indices beyond the table. Decode surrounds the output with
 * guard words and holds the data in an exact-size buffer, so a stray write or read shows. Random
 * data then check that decoding stays within bounds.
 */
#include "platform/pixels/rle_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace picvert;

namespace {

// ColorOf maps B to 0, the value an untouched pixel keeps in Decode's zeroed buffer.
constexpr int B = -1;  // a pixel the data never reach: it stays black
constexpr uint32_t kGuard = 0xDEADBEEF;

// Entry i holds blue i*3+1, green i*5+2, red i*7+3 and reserved 0xAA; ColorOf packs the same bytes
// with a zero top byte, so expected pixels carry no reserved byte. Index 5 gives 16 | 27 << 8 | 38
// << 16.
std::vector<RGBQUAD> TestColors() {
  std::vector<RGBQUAD> colors(16);
  for (int i = 0; i < 16; ++i) {
    colors[i] = {static_cast<uint8_t>(i * 3 + 1), static_cast<uint8_t>(i * 5 + 2), static_cast<uint8_t>(i * 7 + 3), 0xAA};
  }
  return colors;
}

uint32_t ColorOf(int index) {
  if (index < 0) return 0;
  return uint32_t(index * 3 + 1) | uint32_t(index * 5 + 2) << 8 | uint32_t(index * 7 + 3) << 16;
}

// Decodes into a buffer with guard words on both sides and checks they survive.
std::vector<uint32_t> Decode(const std::vector<uint8_t>& bytes, bool rle4, int32_t width, int32_t height,
                             uint32_t colorCount = 16) {
  const auto colors = TestColors();
  // A non-positive width or height gives no pixels, only the eight guard words.
  const size_t n = static_cast<size_t>(width > 0 && height > 0 ? width * height : 0);
  std::vector<uint32_t> buffer(n + 8, kGuard);
  // Only the pixels are zeroed; four guard words sit on each side.
  std::fill(buffer.begin() + 4, buffer.begin() + 4 + n, 0u);
  // The data sit in a buffer of exactly their size, so a read past them shows under the sanitizers.
  std::vector<uint8_t> data(bytes);
  // Empty data are passed as a null pointer with size 0.
  DecodeRle(data.empty() ? nullptr : data.data(), data.size(), rle4, width, height, colors.data(), colorCount,
            buffer.data() + 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buffer[i], kGuard);
    EXPECT_EQ(buffer[n + 4 + i], kGuard);
  }
  return {buffer.begin() + 4, buffer.begin() + 4 + n};
}

struct RleCase {
  std::string name;
  bool rle4;
  int32_t width, height;
  std::vector<uint8_t> data;
  std::vector<int> expected;  // colour indices, bottom row first
  uint32_t colorCount = 16;
};

}  // namespace

TEST(RleDecoder, DecodesEveryEscape) {
  // In the first case, 0x03 0x05 paints three pixels of index 5 on the bottom row, 0x00 0x00 ends
  // the line, 0x02 0x07 paints two of index 7 on the row above, and 0x00 0x01 ends the bitmap. In
  // the delta case, after one pixel of index 1, 0x00 0x02 0x02 0x01 moves from x 1 to x 3 one row
  // up, where 0x01 0x02 writes index 2.
  const std::vector<RleCase> cases = {
      {"encoded runs, end of line, end of bitmap", false, 4, 2,
       {0x03, 0x05, 0x00, 0x00, 0x02, 0x07, 0x00, 0x01},
       {5, 5, 5, B, /**/ 7, 7, B, B}},
      {"odd absolute run skips its pad byte", false, 4, 2,
       {0x00, 0x03, 0x01, 0x02, 0x03, 0xEE, 0x01, 0x04, 0x00, 0x00, 0x04, 0x09, 0x00, 0x01},
       {1, 2, 3, 4, /**/ 9, 9, 9, 9}},
      {"even absolute run has no pad", false, 4, 1, {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01}, {1, 2, 3, 4}},
      {"encoded run clipped at the row's end", false, 3, 2,
       {0x05, 0x02, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
       {2, 2, 2, /**/ 3, B, B}},
      {"absolute run clipped, its pad still skipped", false, 2, 2,
       {0x00, 0x03, 0x01, 0x02, 0x03, 0xEE, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01},
       {1, 2, /**/ 5, B}},
      {"without end of line a row's overflow is dropped", false, 2, 2,
       {0x03, 0x06, 0x01, 0x07, 0x00, 0x00, 0x01, 0x08},
       {6, 6, /**/ 8, B}},
      {"delta moves right and up", false, 4, 3,
       {0x01, 0x01, 0x00, 0x02, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01},
       {1, B, B, B, /**/ B, B, B, 2, /**/ B, B, B, B}},
      {"delta past the top ends decoding", false, 2, 2,
       {0x01, 0x01, 0x00, 0x02, 0x00, 0x05, 0x01, 0x02},
       {1, B, /**/ B, B}},
      {"delta past the right edge clips the rest of the row", false, 3, 2,
       {0x00, 0x02, 0xFF, 0x00, 0x01, 0x04, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x05},
       {B, B, B, /**/ 5, B, B}},
      {"end of line past the top ends decoding", false, 1, 1, {0x01, 0x01, 0x00, 0x00, 0x01, 0x02}, {1}},
      {"data stop after a run", false, 4, 1, {0x02, 0x03, 0x05}, {3, 3, B, B}},
      {"data stop inside an absolute run", false, 5, 1, {0x00, 0x05, 0x01, 0x02}, {1, 2, B, B, B}},
      {"data stop before the pad byte", false, 3, 1, {0x00, 0x03, 0x01, 0x02, 0x03}, {1, 2, 3}},
      {"data stop inside a delta", false, 2, 1, {0x01, 0x01, 0x00, 0x02, 0x01}, {1, B}},
      {"no data", false, 2, 1, {}, {B, B}},
      {"index with no colour entry gives black", false, 3, 1, {0x01, 0x02, 0x01, 0x05, 0x01, 0x03}, {2, B, 3}, 4},
      {"4-bit run takes high nibble first", true, 5, 1, {0x05, 0x12, 0x00, 0x01}, {1, 2, 1, 2, 1}},
      {"4-bit absolute runs, odd count padded to a word", true, 5, 2,
       {0x00, 0x05, 0x12, 0x34, 0x50, 0xEE, 0x00, 0x00, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x01},
       {1, 2, 3, 4, 5, /**/ 10, 11, 12, B, B}},
      {"4-bit absolute run of 7 uses 4 bytes, no pad", true, 8, 1,
       {0x00, 0x07, 0x12, 0x34, 0x56, 0x70, 0x01, 0x99},
       {1, 2, 3, 4, 5, 6, 7, 9}},
      {"4-bit run clipped, end of line, delta, end of bitmap", true, 3, 2,
       {0x07, 0x45, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x02, 0x66, 0x00, 0x01, 0x01, 0x77},
       {4, 5, 4, /**/ B, 6, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pixels = Decode(c.data, c.rle4, c.width, c.height, c.colorCount);
    ASSERT_EQ(pixels.size(), c.expected.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Each pixel is compared with the colour of its expected index, which is black for B.
      EXPECT_EQ(pixels[i], ColorOf(c.expected[i])) << "pixel " << i;
    }
  }
}

TEST(RleDecoder, EmptyPictureOrMissingTableWritesNothingHarmful) {
  // A picture without pixels gets nothing written, wherever the buffer points:
  // every guard word around it stays, even past where a run could reach.
  for (const auto& [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-4, 2}}) {
    // Each size has no pixels, so a buffer starting 8 words in, with guards all round, must come
    // back unchanged despite the runs of 5.
    std::vector<uint32_t> buffer(32, kGuard);
    const uint8_t run[] = {0x05, 0x01, 0x00, 0x00, 0x05, 0x02};
    DecodeRle(run, sizeof run, false, width, height, TestColors().data(), 16, buffer.data() + 8);
    EXPECT_EQ(buffer, std::vector<uint32_t>(32, kGuard)) << width << " x " << height;
  }
  std::vector<uint32_t> pixels(2, 0);
  const uint8_t data[] = {0x02, 0x01};
  // With no colour table, every decoded index gives black.
  DecodeRle(data, sizeof data, false, 2, 1, nullptr, 16, pixels.data());  // no table: all black
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0}));
}

// Random data of every length never reaches outside the buffers nor hangs.
TEST(RleDecoder, SurvivesRandomData) {
  // A fixed seed makes every run of the test decode the same data.
  std::mt19937 rng(4);
  for (int round = 0; round < 3000; ++round) {
    // Widths run from 1 to 9, heights from 1 to 5, with 0 to 63 bytes of data.
    const int32_t width = static_cast<int32_t>(rng() % 9) + 1;
    const int32_t height = static_cast<int32_t>(rng() % 5) + 1;
    std::vector<uint8_t> data(rng() % 64);
    for (auto& b : data) {
      // Bias towards escapes and small numbers so every path is taken.
      const uint32_t r = rng();
      // A quarter of the bytes are 0, which starts an escape, and a quarter are 0 to 3, which
      // after a 0 form the end-of-line, end-of-bitmap, delta and short absolute codes; the rest
      // are any byte.
      b = static_cast<uint8_t>((r & 3) == 0 ? 0 : (r & 3) == 1 ? (r >> 8) % 4 : r >> 8);
    }
    // Odd rounds decode RLE4, and colour counts of 0 to 16 leave some indices without an entry.
    Decode(data, round & 1, width, height, static_cast<uint32_t>(rng() % 17));  // the table holds 16
  }
}
