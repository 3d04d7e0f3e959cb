#pragma once
// Colour fields selected by bit masks, and rescaling a field between widths.
#include <array>
#include <cstdint>

namespace picvert {

struct ColorField {
  uint32_t Mask = 0;
  int Shift = 0;  // position of the mask's lowest bit
  int Width = 0;  // bits from the lowest to the highest bit of the mask
  // Fields of up to 8 bits: each value widened to 8 bits, so a pixel costs a look-up.
  std::array<uint8_t, 256> To8{};
};

ColorField FieldOfMask(uint32_t mask);

// Rescales a value of `from` bits to `to` bits. Widening repeats the value's
// bits from the top, so 0 stays 0 and a full field becomes a full field;
// narrowing keeps the high bits.
uint32_t RescaleField(uint32_t value, int from, int to);

// The field's value in a pixel, widened or narrowed to 8 bits.
inline uint8_t FieldTo8(uint32_t pixel, const ColorField& f) {
  const uint32_t value = (pixel & f.Mask) >> f.Shift;
  // An empty field has Width 0 and value 0, whose entry is 0.
  if (f.Width <= 8) return f.To8[value];
  return static_cast<uint8_t>(value >> (f.Width - 8));
}

// An 8-bit channel placed into the field.
inline uint32_t FieldFrom8(uint8_t channel, const ColorField& f) {
  if (f.Width == 0) return 0;
  return (RescaleField(channel, 8, f.Width) << f.Shift) & f.Mask;
}

}  // namespace picvert
