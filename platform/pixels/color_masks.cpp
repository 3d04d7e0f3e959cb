#include "platform/pixels/color_masks.h"

#include <bit>

namespace picvert {

ColorField FieldOfMask(uint32_t mask) {
  ColorField f;
  f.Mask = mask;
  if (mask == 0) return f;
  f.Shift = std::countr_zero(mask);
  f.Width = 32 - std::countl_zero(mask) - f.Shift;
  if (f.Width <= 8)
    for (uint32_t v = 0; v < (1u << f.Width); ++v) f.To8[v] = static_cast<uint8_t>(RescaleField(v, f.Width, 8));
  return f;
}

uint32_t RescaleField(uint32_t value, int from, int to) {
  if (from <= 0 || to <= 0) return 0;
  if (from >= to) return value >> (from - to);
  // Repeat the field until it covers the wider width, then drop the surplus low bits.
  uint64_t wide = 0;
  int filled = 0;
  while (filled < to) {
    wide = (wide << from) | value;
    filled += from;
  }
  return static_cast<uint32_t>(wide >> (filled - to));
}

}  // namespace picvert
