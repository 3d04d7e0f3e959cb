// The row converter of every layout against the per-pixel definition of the
// encodings: decoding, the one-pass conversion to 24 bits and encoding give
// the same colours and bytes, whatever the row's width and the picture's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pixels/row_converters.h"

namespace picvert {
namespace {

// One source encoding: bits per pixel, compression, and the red, green and blue masks, which are
// read only with BI_BITFIELDS.
struct Layout {
  const char* name;
  uint16_t bits;
  uint32_t compression;
  uint32_t masks[3];
};

// Every depth appears. The odd masks put red in the low 4 bits, green in 8 and blue in 3. The mask
// beyond the pixel leaves red always 0 in 16 bits, and its zero mask gives blue 0.
const Layout kLayouts[] = {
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

// Table entry i is blue i, green 255 - i, red 3i (mod 256); indices past its 200 entries are black.
std::vector<RGBQUAD> ShortTable() {
  // With only 200 entries, 8-bit indices 200 to 255 take the black case.
  std::vector<RGBQUAD> colors;
  for (int i = 0; i < 200; ++i)
    colors.push_back(RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
  return colors;
}

PixelLayout LayoutOf(const Layout& l, const std::vector<RGBQUAD>& colors) {
  return MakeLayout(l.bits, l.compression, l.masks, colors.data(), static_cast<uint32_t>(colors.size()));
}

// The definitions, written out bit by bit.

// A field's bits repeated from the top until `to` bits are filled: widening
// repeats them, narrowing keeps the top ones.
uint32_t Rescale(uint32_t value, int from, int to) {
  // Output bit i is bit from-1-(i mod from) of value, read from the top. 5 bits 10110 widen to
  // 10110101, and 10 bits narrow to their top 8. A zero-width field gives 0, so an empty mask adds
  // nothing.
  uint32_t out = 0;
  for (int i = 0; i < to; ++i) out = out << 1 | (from == 0 ? 0 : (value >> (from - 1 - i % from)) & 1);
  return out;
}

struct Field {
  uint32_t mask;
  int shift = 0, width = 0;
  // shift is the lowest set bit and width is the run of set bits above it, stopping at bit 31:
  // 0x07E0 gives shift 5, width 6. Only the lowest run of set bits is counted.
  explicit Field(uint32_t m) : mask(m) {
    // A zero mask has no set bit to find, so it keeps shift and width at 0.
    if (m == 0) return;
    while (!(m >> shift & 1)) ++shift;
    while (shift + width < 32 && (m >> (shift + width) & 1)) ++width;
  }
};

std::vector<Field> FieldsOf(const Layout& l) {
  // Order is red, green, blue. Plain 16 bits is 5-5-5 with the top bit unused; plain 32 bits is 8
  // bits each, with the top byte ignored.
  if (l.compression == BI_BITFIELDS) return {Field(l.masks[0]), Field(l.masks[1]), Field(l.masks[2])};
  if (l.bits == 16) return {Field(0x7C00), Field(0x03E0), Field(0x001F)};
  return {Field(0xFF0000), Field(0x00FF00), Field(0x0000FF)};
}

// The last byte is the most significant: {0x34, 0x12} gives 0x1234.
uint32_t LittleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint32_t ExpectedColor(const Layout& l, const std::vector<RGBQUAD>& colors, const uint8_t* row, int32_t x) {
  if (l.bits <= 8) {
    // The leftmost pixel sits in the highest bits: for 4 bits, x = 1 starts at bit 4, so the shift
    // is 8-4-4 = 0 and the low nibble is taken.
    const int64_t bit = int64_t{x} * l.bits;  // the leftmost pixel in a byte's highest bits
    const uint32_t index = (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
    // An index past the table is black.
    if (index >= colors.size()) return 0;
    return uint32_t{colors[index].rgbRed} << 16 | uint32_t{colors[index].rgbGreen} << 8 | colors[index].rgbBlue;
  }
  const uint32_t v = LittleEndian(row + x * (l.bits / 8), l.bits / 8);
  // 24-bit bytes are blue, green, red, so read little-endian they already form 0x00RRGGBB.
  if (l.bits == 24) return v;
  uint32_t rgb = 0;
  // Each field is rescaled to 8 bits and shifted in after the previous one, so red ends in bits 16
  // to 23.
  for (const Field& f : FieldsOf(l)) rgb = rgb << 8 | Rescale((v & f.mask) >> f.shift, f.width, 8);
  return rgb;
}

// The reverse of ExpectedColor: each channel narrows or widens to its field's width, moves to the
// field's shift, and is written little-endian in bits/8 bytes.
std::vector<uint8_t> ExpectedEncoding(const Layout& l, const std::vector<uint32_t>& rgb) {
  std::vector<uint8_t> row;
  for (uint32_t c : rgb) {
    uint32_t v = c;
    if (l.bits != 24) {
      v = 0;
      const std::vector<Field> fields = FieldsOf(l);
      for (int k = 0; k < 3; ++k)
        v |= (Rescale((c >> (16 - 8 * k)) & 0xFF, 8, fields[k].width) << fields[k].shift) & fields[k].mask;
    }
    // Only bits/8 bytes are kept, so a mask reaching past 16 bits contributes nothing to a 16-bit
    // pixel.
    for (int i = 0; i < l.bits / 8; ++i) row.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return row;
}

TEST(RowConverter, MatchesThePerPixelDefinitionForEveryLayoutAndWidth) {
  const std::vector<RGBQUAD> colors = ShortTable();
  uint32_t state = 12345;
  for (const Layout& l : kLayouts) {
    // Small and large totals: a large 16-bit picture converts through a table of every value.
    for (int64_t total : {int64_t{100}, int64_t{1} << 20}) {
      const RowConverter converter(LayoutOf(l, colors), total);
      for (int32_t width : {1, 2, 3, 5, 7, 8, 9, 16, 17, 64, 1000}) {
        // Random bytes, four per pixel plus four spare, cover the widest layout and reach every
        // field pattern.
        std::vector<uint8_t> row(static_cast<size_t>(width) * 4 + 4);
        for (uint8_t& b : row) {
          state = state * 1103515245u + 12345u;
          b = static_cast<uint8_t>(state >> 16);
        }
        const std::string where = std::string(l.name) + ", width " + std::to_string(width) + ", " +
                                  std::to_string(total) + " pixels";
        std::vector<uint32_t> expected(static_cast<size_t>(width));
        // Three bytes per pixel, then four 0xEE bytes that To24 must leave untouched.
        std::vector<uint8_t> expected24(static_cast<size_t>(width) * 3 + 4, 0xEE);
        for (int32_t x = 0; x < width; ++x) {
          expected[x] = ExpectedColor(l, colors, row.data(), x);
          // The bytes come out low first, blue, green, red, as in a 24-bit row.
          for (int k = 0; k < 3; ++k) expected24[3 * x + k] = static_cast<uint8_t>(expected[x] >> (8 * k));
        }

        // One extra element holding 0xEE checks that Decode writes exactly width colours.
        std::vector<uint32_t> rgb(static_cast<size_t>(width) + 1, 0xEEEEEEEE);
        converter.Decode(row.data(), width, rgb.data());
        EXPECT_EQ(rgb.back(), 0xEEEEEEEE) << where;
        rgb.pop_back();
        EXPECT_EQ(rgb, expected) << where;
        std::vector<uint32_t> once(static_cast<size_t>(width));
        // The free function must agree with the converter built on the same layout, whether or not
        // the converter uses a table.
        DecodeRow(converter.Layout(), row.data(), width, once.data());
        EXPECT_EQ(once, expected) << where << ", without a converter";

        std::vector<uint8_t> got24(expected24.size(), 0xEE);  // nothing past the row is written
        converter.To24(row.data(), width, got24.data());
        EXPECT_EQ(got24, expected24) << where;

        // Indexed layouts have no encoding to check.
        if (l.bits <= 8) continue;
        std::vector<uint8_t> encoded(static_cast<size_t>(width) * (l.bits / 8) + 4, 0xEE);
        converter.Encode(expected.data(), width, encoded.data());
        std::vector<uint8_t> expectedRow = ExpectedEncoding(l, expected);
        // The expected row is padded with the same 0xEE, so any byte written past the row fails
        // the comparison.
        expectedRow.resize(encoded.size(), 0xEE);
        EXPECT_EQ(encoded, expectedRow) << where << ", encoded";
      }
    }
  }
}

// Three pixels of every layout, worked out by hand: a field of fewer than 8
// bits widens by repeating its bits from the top (5 bits abcde give abcdeabc,
// 3 bits abc give abcabcab), a wider field keeps its top 8 bits, and the
// bytes come out blue, green, red.
TEST(RowConverter, GivesTheseBytesForAFewPixelsOfEveryLayout) {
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
  const std::vector<RGBQUAD> colors = ShortTable();
  for (const auto& c : cases) {
    const Layout& l = c.layout;
    std::vector<uint8_t> row = c.row;
    // Zero-padded to 16 bytes: enough for three 32-bit pixels, with room to spare.
    row.resize(16, 0);
    for (int64_t total : {int64_t{100}, int64_t{1} << 20}) {
      const RowConverter converter(LayoutOf(l, colors), total);
      // Exactly nine bytes are given: three pixels of three bytes each.
      std::vector<uint8_t> got(9, 0xEE);
      converter.To24(row.data(), 3, got.data());
      EXPECT_EQ(got, c.bytes) << l.name << ", " << total << " pixels";
      uint32_t rgb[3];
      converter.Decode(row.data(), 3, rgb);
      // Rebuilds 0x00RRGGBB from the blue, green, red bytes. For 8 bits, 0xC7 (199) gives blue C7,
      // green 255-199 = 0x38 and red 597 mod 256 = 0x55, while 0xC8 (200) is past the table and
      // gives black.
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(rgb[x], uint32_t{c.bytes[3 * x + 2]} << 16 | uint32_t{c.bytes[3 * x + 1]} << 8 | c.bytes[3 * x])
            << l.name << ", " << total << " pixels, pixel " << x;
    }
  }
}

}  // namespace
}  // namespace picvert
