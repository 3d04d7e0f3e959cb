// The one-pass conversion to 24 bits gives the bytes of decoding into colours
// and encoding those, for every source encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pixels/row_converters.h"

namespace picvert {
namespace {

struct Layout {
  const char* name;
  uint16_t bits;
  uint32_t compression;
  uint32_t masks[3];
};

TEST(RowTo24, MatchesDecodeThenEncodeForEveryEncodingAndWidth) {
  const Layout layouts[] = {
      {"1 bit", 1, BI_RGB, {}},
      {"2 bits", 2, BI_RGB, {}},
      {"4 bits", 4, BI_RGB, {}},
      {"8 bits", 8, BI_RGB, {}},
      {"16 bits 5-5-5", 16, BI_RGB, {}},
      {"16 bits 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
      {"16 bits odd masks", 16, BI_BITFIELDS, {0x000F, 0x0FF0, 0x7000}},
      {"16 bits a mask beyond the pixel", 16, BI_BITFIELDS, {0xFF0000, 0x07E0, 0}},
      {"24 bits", 24, BI_RGB, {}},
      {"32 bits", 32, BI_RGB, {}},
      {"32 bits plain masks", 32, BI_BITFIELDS, {0xFF0000, 0x00FF00, 0x0000FF}},
      {"32 bits 10-10-10", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}},
      {"32 bits 2-bit and 12-bit fields", 32, BI_BITFIELDS, {0xC0000000, 0x0FFF0000, 0x0000FFFF}},
  };
  // A short table: indices past it are black.
  std::vector<RGBQUAD> colors;
  for (int i = 0; i < 200; ++i)
    colors.push_back(RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
  const PixelLayout target = MakeLayout(24, BI_RGB, nullptr, nullptr, 0);

  uint32_t state = 12345;
  for (const Layout& l : layouts) {
    const PixelLayout from =
        MakeLayout(l.bits, l.compression, l.masks, colors.data(), static_cast<uint32_t>(colors.size()));
    // Small and large totals: a large 16-bit picture converts through a table of every value.
    for (int64_t total : {int64_t{100}, int64_t{1} << 20}) {
      const RowTo24Converter converter(from, total);
      for (int32_t width : {1, 2, 3, 5, 8, 9, 16, 17, 64}) {
        std::vector<uint8_t> row(static_cast<size_t>(width) * 4 + 4);
        for (uint8_t& b : row) {
          state = state * 1103515245u + 12345u;
          b = static_cast<uint8_t>(state >> 16);
        }
        std::vector<uint32_t> rgb(static_cast<size_t>(width));
        DecodeRow(from, row.data(), width, rgb.data());
        std::vector<uint8_t> expected(static_cast<size_t>(width) * 3 + 4, 0xEE);
        EncodeRow(target, rgb.data(), width, expected.data());
        std::vector<uint8_t> got(expected.size(), 0xEE);
        converter.Convert(row.data(), width, got.data());
        EXPECT_EQ(got, expected) << l.name << ", width " << width << ", " << total << " pixels";
      }
    }
  }
}

// Three pixels of every layout, worked out by hand: a field of fewer than 8
// bits widens by repeating its bits from the top (5 bits abcde give abcdeabc,
// 3 bits abc give abcabcab), a wider field keeps its top 8 bits, and the
// bytes come out blue, green, red.
TEST(RowTo24, GivesTheseBytesForAFewPixelsOfEveryLayout) {
  const struct {
    Layout layout;
    std::vector<uint8_t> row, bytes;
  } cases[] = {
      {{"1 bit", 1, BI_RGB, {}},
       {0xB0},
       {0x01, 0xFE, 0x03, 0x00, 0xFF, 0x00, 0x01, 0xFE, 0x03}},
      {{"2 bits", 2, BI_RGB, {}},
       {0x1B},
       {0x00, 0xFF, 0x00, 0x01, 0xFE, 0x03, 0x02, 0xFD, 0x06}},
      {{"4 bits", 4, BI_RGB, {}},
       {0x3C, 0x70},
       {0x03, 0xFC, 0x09, 0x0C, 0xF3, 0x24, 0x07, 0xF8, 0x15}},
      {{"8 bits", 8, BI_RGB, {}},
       {0x00, 0xC7, 0xC8},
       {0x00, 0xFF, 0x00, 0xC7, 0x38, 0x55, 0x00, 0x00, 0x00}},
      {{"16 bits 5-5-5", 16, BI_RGB, {}},
       {0xFF, 0x7F, 0x21, 0x04, 0x1F, 0x80},
       {0xFF, 0xFF, 0xFF, 0x08, 0x08, 0x08, 0xFF, 0x00, 0x00}},
      {{"16 bits 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
       {0x00, 0xF8, 0xE0, 0x07, 0x41, 0x08},
       {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x08, 0x08, 0x08}},
      {{"16 bits odd masks", 16, BI_BITFIELDS, {0x000F, 0x0FF0, 0x7000}},
       {0x0A, 0x50, 0xF5, 0x3A, 0xFF, 0xFF},
       {0xB6, 0x00, 0xAA, 0x6D, 0xAF, 0x55, 0xFF, 0xFF, 0xFF}},
      {{"16 bits a mask beyond the pixel", 16, BI_BITFIELDS, {0xFF0000, 0x07E0, 0}},
       {0xFF, 0xFF, 0x20, 0x00, 0x00, 0x00},
       {0x00, 0xFF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {{"24 bits", 24, BI_RGB, {}},
       {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC, 0xFF, 0x00, 0x7F},
       {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC, 0xFF, 0x00, 0x7F}},
      {{"32 bits", 32, BI_RGB, {}},
       {0x01, 0x02, 0x03, 0x99, 0xAA, 0xBB, 0xCC, 0x00, 0xFF, 0x00, 0x7F, 0xFF},
       {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC, 0xFF, 0x00, 0x7F}},
      {{"32 bits plain masks", 32, BI_BITFIELDS, {0xFF0000, 0x00FF00, 0x0000FF}},
       {0x01, 0x02, 0x03, 0x99, 0xAA, 0xBB, 0xCC, 0x00, 0xFF, 0x00, 0x7F, 0xFF},
       {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC, 0xFF, 0x00, 0x7F}},
      {{"32 bits 10-10-10", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}},
       {0xFF, 0x03, 0xF0, 0x3F, 0x00, 0xFC, 0x0F, 0x00, 0x55, 0x55, 0x55, 0x55},
       {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x55, 0x55, 0x55}},
      {{"32 bits 2-bit and 12-bit fields", 32, BI_BITFIELDS, {0xC0000000, 0x0FFF0000, 0x0000FFFF}},
       {0x34, 0x12, 0x21, 0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80},
       {0x12, 0x32, 0x55, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0xAA}},
  };
  // Table entry i is blue i, green 255 - i, red 3i (mod 256); indices past its 200 entries are black.
  std::vector<RGBQUAD> colors;
  for (int i = 0; i < 200; ++i)
    colors.push_back(RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
  for (const auto& c : cases) {
    const Layout& l = c.layout;
    const PixelLayout from =
        MakeLayout(l.bits, l.compression, l.masks, colors.data(), static_cast<uint32_t>(colors.size()));
    std::vector<uint8_t> row = c.row;
    row.resize(16, 0);
    for (int64_t total : {int64_t{100}, int64_t{1} << 20}) {
      const RowTo24Converter converter(from, total);
      std::vector<uint8_t> got(9, 0xEE);
      converter.Convert(row.data(), 3, got.data());
      EXPECT_EQ(got, c.bytes) << l.name << ", " << total << " pixels";
    }
    // The colours the two-step path decodes are the same ones.
    uint32_t rgb[3];
    DecodeRow(from, row.data(), 3, rgb);
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(rgb[x], uint32_t{c.bytes[3 * x + 2]} << 16 | uint32_t{c.bytes[3 * x + 1]} << 8 | c.bytes[3 * x])
          << l.name << ", pixel " << x;
  }
}

}  // namespace
}  // namespace picvert
