// Alpha channels: taken from the pixels, and the picture laid over white.
#include <cstring>

#include "graphics/bmp/payload_decoders.h"

namespace picvert {

void PutAlpha(const ColorField& alpha, const uint8_t* row, uint16_t bitCount, int32_t width, uint32_t* argb) {
  for (int32_t x = 0; x < width; ++x) {
    uint32_t v = 0;
    if (bitCount == 16) {
      // 16-bit pixels are read as two little-endian bytes, and every other bit count is read as
      // four, so callers pass only 16 or 32.
      v = row[2 * x] | uint32_t{row[2 * x + 1]} << 8;
    } else {
      std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);  // little-endian, as the format is
    }
    // The colour bytes are kept. FieldTo8 widens the mask's field to 8 bits in the top byte.
    argb[x] = (argb[x] & 0x00FFFFFFu) | uint32_t{FieldTo8(v, alpha)} << 24;
  }
}

bool IsTranslucent(const uint32_t* argb, size_t count) {
  bool seen = false, notOpaque = false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = argb[i] >> 24;
    seen |= a != 0;
    notOpaque |= a != 0xFF;
    if (seen && notOpaque) return true;
  }
  return false;
}

void CompositeOverWhite(uint32_t* argb, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = argb[i] >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t c = (argb[i] >> shift) & 0xFF;
      // Each channel c with alpha a becomes (c·a + 255·(255−a) + 127)/255. For c = 0 and a = 128
      // this gives 32512/255 = 127, and a = 0 gives 255 (white). The top byte ends up 0.
      out |= ((c * a + 255 * (255 - a) + 127) / 255) << shift;
    }
    argb[i] = out;
  }
}

void DropAlpha(uint32_t* argb, size_t count) {
  for (size_t i = 0; i < count; ++i) argb[i] &= 0x00FFFFFFu;
}

}  // namespace picvert
