// The one-pass conversion to 24 bits gives the bytes of decoding into colours
// and encoding those, for every source encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/row_converters.h"

namespace picvert {
namespace {

// One source encoding; the masks are read only with BI_BITFIELDS.
struct Layout {
  const char* name;
  uint16_t bits;
  uint32_t compression;
  uint32_t masks[3];
};

// The reference path decodes into colours with DecodeRow, then writes them as plain 24-bit bytes
// with EncodeRow.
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
  // With 200 entries, 8-bit indices 200 to 255 fall past the table and come out black.
  for (int i = 0; i < 200; ++i)
    colors.push_back(RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
  // A plain 24-bit target needs no masks and no table.
  const PixelLayout target = MakeLayout(24, BI_RGB, nullptr, nullptr, 0);

  uint32_t state = 12345;
  for (const Layout& l : layouts) {
    const PixelLayout from =
        MakeLayout(l.bits, l.compression, l.masks, colors.data(), static_cast<uint32_t>(colors.size()));
    // Small and large totals: a large 16-bit picture converts through a table of every value.
    for (int64_t total : {int64_t{100}, int64_t{1} << 20}) {
      // One converter per layout and total, used for every width below.
      const RowTo24Converter converter(from, total);
      // Widths of 1, 2 and 3 fill less than a byte at low depths, and 17 leaves a partial last
      // byte.
      for (int32_t width : {1, 2, 3, 5, 8, 17, 64}) {
        // Four random bytes per pixel, plus four more, cover the widest layout.
        std::vector<uint8_t> row(static_cast<size_t>(width) * 4 + 4);
        for (uint8_t& b : row) {
          state = state * 1103515245u + 12345u;
          b = static_cast<uint8_t>(state >> 16);
        }
        std::vector<uint32_t> rgb(static_cast<size_t>(width));
        DecodeRow(from, row.data(), width, rgb.data());
        // Both buffers carry four 0xEE bytes past the row, so a stray write by Convert shows as a
        // mismatch.
        std::vector<uint8_t> expected(static_cast<size_t>(width) * 3 + 4, 0xEE);
        EncodeRow(target, rgb.data(), width, expected.data());
        std::vector<uint8_t> got(expected.size(), 0xEE);
        converter.Convert(row.data(), width, got.data());
        EXPECT_EQ(got, expected) << l.name << ", width " << width << ", " << total << " pixels";
      }
    }
  }
}

}  // namespace
}  // namespace picvert
