/*
 * Turns a bit count, compression, masks and colour table into a PixelLayout, then converts rows by
 * it. DecodeRow dispatches on the bit count to a per-pixel reader that gives 0x00RRGGBB. EncodeRow
 * packs those values back into 16-, 24- or 32-bit rows. PutIndex sets one index inside a packed
 * indexed row. Decoding and encoding of 16 and 32 bits both go through the same Red, Green and
 * Blue fields, so one layout from MakeLayout serves both directions.
 */
#include "platform/row_converters.h"

#include <cstring>

namespace picvert {

PixelLayout MakeLayout(uint16_t bitCount, uint32_t compression, const uint32_t* masks, const RGBQUAD* colors,
                       uint32_t colorCount) {
  PixelLayout l;
  l.BitCount = bitCount;
  if (bitCount <= 8) {
    // At most 2^bitCount entries are kept: 4 bits and 20 colours keep 16. colors must hold that
    // many, and the rest of Colors stays 0.
    uint32_t most = 1u << bitCount;
    l.ColorCount = colorCount < most ? colorCount : most;
    for (uint32_t i = 0; i < l.ColorCount; ++i) l.Colors[i] = QuadToRgb(colors[i]);
  } else if (compression == BI_BITFIELDS && masks != nullptr) {
    l.Red = FieldOfMask(masks[0]);
    l.Green = FieldOfMask(masks[1]);
    l.Blue = FieldOfMask(masks[2]);
  } else if (bitCount == 16) {
    l.Red = FieldOfMask(0x7C00);
    l.Green = FieldOfMask(0x03E0);
    l.Blue = FieldOfMask(0x001F);
  } else {
    l.Red = FieldOfMask(0xFF0000);
    l.Green = FieldOfMask(0x00FF00);
    l.Blue = FieldOfMask(0x0000FF);
  }
  return l;
}

namespace {

// Indexed pixels: the leftmost pixel in the highest bits of its byte.
void DecodeIndexed(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  const int bits = l.BitCount;
  const int perByte = 8 / bits;
  const unsigned valueMask = (1u << bits) - 1;
  for (int32_t x = 0; x < width; ++x) {
    uint8_t byte = row[x / perByte];
    // With 2 bits, x = 5 reads byte 1 at shift 8 - 2*2 = 4.
    int shift = 8 - bits * (x % perByte + 1);
    rgb[x] = l.Colors[(byte >> shift) & valueMask];  // entries past the table are 0: black
  }
}

void Decode16(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  for (int32_t x = 0; x < width; ++x) {
    // Little-endian value, low byte first.
    uint32_t v = row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
    rgb[x] = (uint32_t{FieldTo8(v, l.Red)} << 16) | (uint32_t{FieldTo8(v, l.Green)} << 8) | FieldTo8(v, l.Blue);
  }
}

void Decode24(const uint8_t* row, int32_t width, uint32_t* rgb) {
  for (int32_t x = 0; x < width; ++x, row += 3)
    rgb[x] = (uint32_t{row[2]} << 16) | (uint32_t{row[1]} << 8) | row[0];
}

void Decode32(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  for (int32_t x = 0; x < width; ++x, row += 4) {
    uint32_t v = row[0] | (uint32_t{row[1]} << 8) | (uint32_t{row[2]} << 16) | (uint32_t{row[3]} << 24);
    rgb[x] = (uint32_t{FieldTo8(v, l.Red)} << 16) | (uint32_t{FieldTo8(v, l.Green)} << 8) | FieldTo8(v, l.Blue);
  }
}

uint32_t Pack(const PixelLayout& l, uint32_t rgb) {
  return FieldFrom8(static_cast<uint8_t>(rgb >> 16), l.Red) | FieldFrom8(static_cast<uint8_t>(rgb >> 8), l.Green) |
         FieldFrom8(static_cast<uint8_t>(rgb), l.Blue);
}

}  // namespace

void DecodeRow(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  switch (l.BitCount) {
    case 1: case 2: case 4: case 8: DecodeIndexed(l, row, width, rgb); break;
    case 16: Decode16(l, row, width, rgb); break;
    case 24: Decode24(row, width, rgb); break;
    case 32: Decode32(l, row, width, rgb); break;
    // Any other bit count decodes as a black row.
    default: std::memset(rgb, 0, sizeof(uint32_t) * static_cast<size_t>(width)); break;
  }
}

void EncodeRow(const PixelLayout& l, const uint32_t* rgb, int32_t width, uint8_t* row) {
  switch (l.BitCount) {
    case 16:
      for (int32_t x = 0; x < width; ++x) {
        uint32_t v = Pack(l, rgb[x]);
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case 24:
      // 24 bits take no fields: the bytes are written blue, green, red.
      for (int32_t x = 0; x < width; ++x, row += 3) {
        row[0] = static_cast<uint8_t>(rgb[x]);
        row[1] = static_cast<uint8_t>(rgb[x] >> 8);
        row[2] = static_cast<uint8_t>(rgb[x] >> 16);
      }
      break;
    case 32:
      for (int32_t x = 0; x < width; ++x, row += 4) {
        uint32_t v = Pack(l, rgb[x]);
        std::memcpy(row, &v, 4);  // little-endian, as the format is
      }
      break;
    // Indexed and unknown bit counts write nothing.
    default: break;
  }
}

void PutIndex(uint8_t* row, int32_t x, uint16_t bitCount, uint8_t index) {
  const int perByte = 8 / bitCount;
  const unsigned valueMask = (1u << bitCount) - 1;
  // With 4 bits, x = 3 lands in byte 1 at shift 8 - 4*2 = 0, its low nibble. The index is masked,
  // so the neighbouring pixel keeps its bits.
  int shift = 8 - bitCount * (x % perByte + 1);
  uint8_t& byte = row[x / perByte];
  byte = static_cast<uint8_t>((byte & ~(valueMask << shift)) | ((index & valueMask) << shift));
}

}  // namespace picvert
