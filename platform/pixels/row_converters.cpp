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

inline uint32_t Load16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // little-endian, as the format is
  return v;
}

inline uint32_t FieldsToRgb(const PixelLayout& l, uint32_t v) {
  return (uint32_t{FieldTo8(v, l.Red)} << 16) | (uint32_t{FieldTo8(v, l.Green)} << 8) | FieldTo8(v, l.Blue);
}
inline uint32_t RgbToFields(const PixelLayout& l, uint32_t rgb) {
  return FieldFrom8(static_cast<uint8_t>(rgb >> 16), l.Red) | FieldFrom8(static_cast<uint8_t>(rgb >> 8), l.Green) |
         FieldFrom8(static_cast<uint8_t>(rgb), l.Blue);
}

// Per-pixel readers: pixel x of a row as 0x00RRGGBB. Bytes is a pixel's
// size in the row; 0 for pixels smaller than a byte.

// Indexed pixels: the leftmost pixel in the highest bits of its byte.
// Entries past the table are 0: black.
template <int Bits>
struct IndexPixel {
  static constexpr int Bytes = Bits / 8;
  const uint32_t* colors;
  IndexPixel(const PixelLayout& l, const uint32_t*) : colors(l.Colors.data()) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const {
    constexpr int perByte = 8 / Bits;
    constexpr unsigned valueMask = (1u << Bits) - 1;
    const int shift = 8 - Bits * (x % perByte + 1);  // powers of two: no division is made
    return colors[(row[x / perByte] >> shift) & valueMask];
  }
};

struct Fields16Pixel {
  static constexpr int Bytes = 2;
  const PixelLayout& l;
  Fields16Pixel(const PixelLayout& layout, const uint32_t*) : l(layout) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const { return FieldsToRgb(l, Load16(row + 2 * x)); }
};

// A 16-bit pixel through a table of every value, made from Fields16Pixel.
struct Table16Pixel {
  static constexpr int Bytes = 2;
  const uint32_t* table;
  Table16Pixel(const PixelLayout&, const uint32_t* table16) : table(table16) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const { return table[Load16(row + 2 * x)]; }
};

struct Bgr24Pixel {
  static constexpr int Bytes = 3;
  Bgr24Pixel(const PixelLayout&, const uint32_t*) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const {
    const uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(x);
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

// An encoding this code does not know reads as black.
struct BlackPixel {
  static constexpr int Bytes = 0;
  BlackPixel(const PixelLayout&, const uint32_t*) {}
  uint32_t operator()(const uint8_t*, int32_t) const { return 0; }
};

// 32 bits blue, green, red and an unused byte: the fields need no work.
struct Bgrx32Pixel {
  static constexpr int Bytes = 4;
  Bgrx32Pixel(const PixelLayout&, const uint32_t*) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const {
    return Load32(row + 4 * static_cast<std::ptrdiff_t>(x)) & 0x00FFFFFFu;
  }
};

struct Fields32Pixel {
  static constexpr int Bytes = 4;
  const PixelLayout& l;
  Fields32Pixel(const PixelLayout& layout, const uint32_t*) : l(layout) {}
  uint32_t operator()(const uint8_t* row, int32_t x) const {
    return FieldsToRgb(l, Load32(row + 4 * static_cast<std::ptrdiff_t>(x)));
  }
};

// Stores 0x00RRGGBB values as blue, green, red. Every pixel but the last is
// stored as four bytes, the fourth overwritten by the next pixel: one store
// per pixel, and nothing written past the row's 3 * width bytes. Blocks of
// eight pixels, unrolled, let the loads of a block overlap: a table lookup per
// pixel then costs about half as much as in a plain loop.
template <class Pixel>
void Emit24(int32_t width, uint8_t* out, Pixel pixel) {
  if (width <= 0) return;
  int32_t x = 0;
  for (; x + 8 < width; x += 8) {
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

// The row members of an encoding, made from its per-pixel reader.
template <class Pixel>
struct Rows {
  static void Decode(const PixelLayout& l, const uint32_t* table16, const uint8_t* row, int32_t width, uint32_t* rgb) {
    const Pixel pixel(l, table16);
    for (int32_t x = 0; x < width; ++x) rgb[x] = pixel(row, x);
  }
  static void To24(const PixelLayout& l, const uint32_t* table16, const uint8_t* row, int32_t width, uint8_t* out) {
    if (width <= 0) return;
    if constexpr (Pixel::Bytes == 3) {
      std::memcpy(out, row, 3 * static_cast<size_t>(width));  // already blue, green, red
    } else {
      const Pixel pixel(l, table16);
      Emit24(width, out, [&](int32_t x) { return pixel(row, x); });
    }
  }
};

// Per-pixel writers, above 8 bits.
template <int Bytes>
void EncodeFields(const PixelLayout& l, const uint32_t* rgb, int32_t width, uint8_t* row) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = RgbToFields(l, rgb[x]);
    std::memcpy(row + Bytes * static_cast<std::ptrdiff_t>(x), &v, Bytes);  // little-endian, as the format is
  }
}

void Encode24(const PixelLayout&, const uint32_t* rgb, int32_t width, uint8_t* row) {
  Emit24(width, row, [&](int32_t x) { return rgb[x]; });
}

void EncodeNothing(const PixelLayout&, const uint32_t*, int32_t, uint8_t*) {}

bool IsBgrx32(const PixelLayout& l) {
  return l.Red.Mask == 0xFF0000 && l.Green.Mask == 0x00FF00 && l.Blue.Mask == 0x0000FF;
}

// The table costs about as much as 64K pixels through the fields: worth it for large pictures.
bool WorthTable16(const PixelLayout& l, int64_t pixels) { return l.BitCount == 16 && pixels >= (int64_t{1} << 18); }

}  // namespace

struct RowConverter::Ops {
  using EncodeFn = decltype(&Encode24);
  decltype(&Rows<Bgr24Pixel>::Decode) Decode;
  decltype(&Rows<Bgr24Pixel>::To24) To24;
  EncodeFn Encode;

  template <class Pixel>
  static constexpr Ops Of(EncodeFn encode) {
    return {&Rows<Pixel>::Decode, &Rows<Pixel>::To24, encode};
  }
};

const RowConverter::Ops& RowConverter::Choose(const PixelLayout& l, bool table16) {
  static constexpr Ops index1 = Ops::Of<IndexPixel<1>>(&EncodeNothing);
  static constexpr Ops index2 = Ops::Of<IndexPixel<2>>(&EncodeNothing);
  static constexpr Ops index4 = Ops::Of<IndexPixel<4>>(&EncodeNothing);
  static constexpr Ops index8 = Ops::Of<IndexPixel<8>>(&EncodeNothing);
  static constexpr Ops fields16 = Ops::Of<Fields16Pixel>(&EncodeFields<2>);
  static constexpr Ops tabled16 = Ops::Of<Table16Pixel>(&EncodeFields<2>);
  static constexpr Ops bgr24 = Ops::Of<Bgr24Pixel>(&Encode24);
  static constexpr Ops bgrx32 = Ops::Of<Bgrx32Pixel>(&EncodeFields<4>);
  static constexpr Ops fields32 = Ops::Of<Fields32Pixel>(&EncodeFields<4>);
  static constexpr Ops black = Ops::Of<BlackPixel>(&EncodeNothing);
  switch (l.BitCount) {
    case 1: return index1;
    case 2: return index2;
    case 4: return index4;
    case 8: return index8;
    case 16: return table16 ? tabled16 : fields16;
    case 24: return bgr24;
    case 32: return IsBgrx32(l) ? bgrx32 : fields32;
    default: return black;
  }
}

RowConverter::RowConverter(const PixelLayout& layout, int64_t pixels) : layout_(layout) {
  const bool table16 = WorthTable16(layout_, pixels);
  if (table16) {
    table16_.resize(65536);
    const Fields16Pixel pixel(layout_, nullptr);
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint8_t value[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      table16_[v] = pixel(value, 0);
    }
  }
  ops_ = &Choose(layout_, table16);
}

void RowConverter::Decode(const uint8_t* row, int32_t width, uint32_t* rgb) const {
  ops_->Decode(layout_, table16_.data(), row, width, rgb);
}
void RowConverter::Encode(const uint32_t* rgb, int32_t width, uint8_t* row) const {
  ops_->Encode(layout_, rgb, width, row);
}
void RowConverter::To24(const uint8_t* row, int32_t width, uint8_t* out) const {
  ops_->To24(layout_, table16_.data(), row, width, out);
}

void DecodeRow(const PixelLayout& l, const uint8_t* row, int32_t width, uint32_t* rgb) {
  RowConverter::Choose(l, false).Decode(l, nullptr, row, width, rgb);
}

void PutIndex(uint8_t* row, int32_t x, uint16_t bitCount, uint8_t index) {
  const int perByte = 8 / bitCount;
  const unsigned valueMask = (1u << bitCount) - 1;
  int shift = 8 - bitCount * (x % perByte + 1);
  uint8_t& byte = row[x / perByte];
  byte = static_cast<uint8_t>((byte & ~(valueMask << shift)) | ((index & valueMask) << shift));
}

}  // namespace picvert
