#include "platform/pixels/row_converters.h"

#include <cstddef>
#include <cstring>

namespace picvert {

PixelLayout MakeLayout(uint16_t bitCount, uint32_t compression, const uint32_t* masks, const RGBQUAD* colors,
                       uint32_t colorCount) {
  PixelLayout l;
  l.BitCount = bitCount;
  if (bitCount <= 8) {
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
// Entries past the table are 0: black.
template <int Bits, class Sink>
void ForEachIndex(const uint8_t* row, int32_t width, Sink sink) {
  constexpr int perByte = 8 / Bits;
  constexpr unsigned valueMask = (1u << Bits) - 1;
  for (int32_t x = 0; x < width; ++x) {
    const int shift = 8 - Bits * (x % perByte + 1);  // powers of two: no division is made
    sink(x, (row[x / perByte] >> shift) & valueMask);
  }
}

void DecodeIndexed(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  auto put = [&](int32_t x, unsigned index) { rgb[x] = l.Colors[index]; };
  switch (l.BitCount) {
    case 1: ForEachIndex<1>(row, width, put); break;
    case 2: ForEachIndex<2>(row, width, put); break;
    case 4: ForEachIndex<4>(row, width, put); break;
    default:
      for (int32_t x = 0; x < width; ++x) rgb[x] = l.Colors[row[x]];
      break;
  }
}

void Decode16(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  for (int32_t x = 0; x < width; ++x) {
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
    default: break;
  }
}

namespace {

inline uint32_t Load16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // little-endian, as the format is
  return v;
}
inline uint32_t FieldsToRgb(const PixelLayout& l, uint32_t v) {
  return (uint32_t{FieldTo8(v, l.Red)} << 16) | (uint32_t{FieldTo8(v, l.Green)} << 8) | FieldTo8(v, l.Blue);
}

// Stores 0x00RRGGBB values as blue, green, red. Every pixel but the last is
// stored as four bytes, the fourth overwritten by the next pixel: one store
// per pixel, and nothing written past the row's 3 * width bytes. Blocks of
// eight pixels, unrolled, let the loads of a block overlap: a table lookup per
// pixel then costs about half as much as in a plain loop. A large picture's
// rows come from memory, not the caches, and the hardware does not fetch them
// early enough on its own: the source row, when given, is fetched 512 pixels
// ahead (which a short row's end passes harmlessly: a prefetch never faults).
template <class Pixel>
void Emit24(int32_t width, uint8_t* out, Pixel pixel, const uint8_t* source = nullptr, int sourceBytes = 0) {
  if (width <= 0) return;
  int32_t x = 0;
  for (; x + 8 < width; x += 8) {
    if (source != nullptr) __builtin_prefetch(source + static_cast<std::ptrdiff_t>(sourceBytes) * (x + 512));
    uint8_t* block = out + 3 * static_cast<std::ptrdiff_t>(x);
#pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k) {
      const uint32_t v = pixel(x + k);
      std::memcpy(block + 3 * k, &v, 4);
    }
  }
  for (; x < width - 1; ++x) {
    const uint32_t v = pixel(x);
    std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(x), &v, 4);
  }
  const uint32_t last = pixel(width - 1);
  uint8_t* p = out + 3 * static_cast<std::ptrdiff_t>(width - 1);
  p[0] = static_cast<uint8_t>(last);
  p[1] = static_cast<uint8_t>(last >> 8);
  p[2] = static_cast<uint8_t>(last >> 16);
}

bool IsPlain32(const PixelLayout& l) {
  return l.Red.Mask == 0xFF0000 && l.Green.Mask == 0x00FF00 && l.Blue.Mask == 0x0000FF;
}

}  // namespace

RowTo24Converter::RowTo24Converter(const PixelLayout& layout, int64_t pixels) : layout_(layout) {
  switch (layout.BitCount) {
    case 1: case 2: case 4: case 8: kind_ = Kind::Indexed; break;
    case 16:
      kind_ = Kind::Fields16;
      // The table costs about as much as 64K pixels through the fields: worth it for large pictures.
      if (pixels >= (int64_t{1} << 18)) {
        table16_.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) table16_[v] = FieldsToRgb(layout, v);
        kind_ = Kind::Table16;
      }
      break;
    case 24: kind_ = Kind::Copy24; break;
    case 32: kind_ = IsPlain32(layout) ? Kind::Plain32 : Kind::Fields32; break;
    default: kind_ = Kind::None; break;
  }
}

void RowTo24Converter::Convert(const uint8_t* row, int32_t width, uint8_t* out) const {
  if (width <= 0) return;
  const PixelLayout& l = layout_;
  switch (kind_) {
    case Kind::Indexed:
      switch (l.BitCount) {
        case 8: Emit24(width, out, [&](int32_t x) { return l.Colors[row[x]]; }, row, 1); break;
        default: {
          // Few pictures have fewer than 8 bits; they go through a row of colours.
          std::vector<uint32_t> rgb(static_cast<size_t>(width));
          DecodeIndexed(l, row, width, rgb.data());
          Emit24(width, out, [&](int32_t x) { return rgb[x]; });
          break;
        }
      }
      break;
    case Kind::Table16: {
      const uint32_t* table = table16_.data();
      Emit24(width, out, [&](int32_t x) { return table[Load16(row + 2 * x)]; }, row, 2);
      break;
    }
    case Kind::Fields16: Emit24(width, out, [&](int32_t x) { return FieldsToRgb(l, Load16(row + 2 * x)); }, row, 2); break;
    case Kind::Copy24: std::memcpy(out, row, 3 * static_cast<size_t>(width)); break;
    case Kind::Plain32:
      Emit24(width, out, [&](int32_t x) { return Load32(row + 4 * static_cast<std::ptrdiff_t>(x)); }, row, 4);
      break;
    case Kind::Fields32:
      Emit24(width, out, [&](int32_t x) { return FieldsToRgb(l, Load32(row + 4 * static_cast<std::ptrdiff_t>(x))); }, row, 4);
      break;
    case Kind::None: std::memset(out, 0, 3 * static_cast<size_t>(width)); break;
  }
}

void PutIndex(uint8_t* row, int32_t x, uint16_t bitCount, uint8_t index) {
  const int perByte = 8 / bitCount;
  const unsigned valueMask = (1u << bitCount) - 1;
  int shift = 8 - bitCount * (x % perByte + 1);
  uint8_t& byte = row[x / perByte];
  byte = static_cast<uint8_t>((byte & ~(valueMask << shift)) | ((index & valueMask) << shift));
}

}  // namespace picvert
