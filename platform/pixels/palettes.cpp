// Logical palettes, the halftone palette and nearest-colour matching.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/pixels/pixel_image.h"

namespace picvert {

// Refuses a null record or one with no entries, leaving error code 0; otherwise the entries are
// copied into a registered palette that DeleteObject later frees.
HPALETTE CreatePalette(const LOGPALETTE* log) {
  if (log == nullptr || log->palNumEntries == 0) {
    SetLastError(0);
    return nullptr;
  }
  auto palette = std::make_unique<PixelPalette>();
  palette->Entries.resize(log->palNumEntries);
  // The record holds palNumEntries entries although its type names one.
  std::memcpy(palette->Entries.data(), reinterpret_cast<const uint8_t*>(log) + offsetof(LOGPALETTE, palPalEntry),
              palette->Entries.size() * sizeof(PALETTEENTRY));
  return RegisterPalette(std::move(palette));
}

int GetPaletteEntries(HPALETTE handle, uint32_t start, uint32_t count, PALETTEENTRY* entries) {
  PixelPalette* palette = LivePalette(handle);
  if (palette == nullptr) return 0;
  const auto size = static_cast<uint32_t>(palette->Entries.size());
  // A null buffer asks only for the palette's entry count.
  if (entries == nullptr) return static_cast<int>(size);
  if (start >= size) return 0;
  // The copy is clipped to the palette's end: with 16 entries, start 10 and count 20, six entries
  // are copied and 6 is returned.
  uint32_t n = std::min(count, size - start);
  std::memcpy(entries, palette->Entries.data() + start, n * sizeof(PALETTEENTRY));
  return static_cast<int>(n);
}

// A 6 x 6 x 6 colour cube, the standard colours the cube lacks, and greys.
HPALETTE CreateHalftonePalette() {
  auto palette = std::make_unique<PixelPalette>();
  auto add = [&](int r, int g, int b) {
    palette->Entries.push_back(
        PALETTEENTRY{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0});
  };
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) add(r * 0x33, g * 0x33, b * 0x33);
  add(0x80, 0, 0), add(0, 0x80, 0), add(0x80, 0x80, 0), add(0, 0, 0x80);
  add(0x80, 0, 0x80), add(0, 0x80, 0x80), add(0x80, 0x80, 0x80), add(0xC0, 0xC0, 0xC0);
  // The cube and the eight extra colours make 224 entries, so k runs from 1 to 32 and the greys
  // run from 7 (1 * 255 / 33) up to 247, leaving out the black and white the cube already has.
  for (int k = 1; palette->Entries.size() < 256; ++k) add(k * 255 / 33, k * 255 / 33, k * 255 / 33);
  return RegisterPalette(std::move(palette));
}

ColorMatcher::ColorMatcher(const uint32_t* colors, uint32_t count)
    : colors_(colors), count_(count), cache_(4096) {}

uint8_t ColorMatcher::Match(uint32_t rgb) {
  // A multiplicative hash whose top 12 bits of the 32-bit product pick one of the 4096 slots; a
  // colour that lands on a taken slot replaces it, and the key check keeps a replaced slot from
  // answering for another colour.
  Slot& slot = cache_[(rgb * 2654435761u) >> 20];
  if (slot.Key == rgb) return slot.Index;
  uint32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  // The search stops early on an exact match, and the strict comparison keeps the first of equally
  // near entries; with no entries it answers index 0.
  for (uint32_t i = 0; i < count_ && bestDistance != 0; ++i) {
    int64_t dr = static_cast<int64_t>((rgb >> 16) & 0xFF) - ((colors_[i] >> 16) & 0xFF);
    int64_t dg = static_cast<int64_t>((rgb >> 8) & 0xFF) - ((colors_[i] >> 8) & 0xFF);
    int64_t db = static_cast<int64_t>(rgb & 0xFF) - (colors_[i] & 0xFF);
    int64_t distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  slot = Slot{rgb, static_cast<uint8_t>(best)};
  return slot.Index;
}

}  // namespace picvert
