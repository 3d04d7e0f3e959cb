#pragma once
// Inside the pixel services: what a pixel store, a device image and a palette hold.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixels/pixel_records.h"
#include "platform/pixels/pixel_services.h"
#include "platform/pixels/row_converters.h"

namespace picvert {

// A pixel store, or a device image. A pixel store holds its pixels in the
// format it was created with (Header, Masks, Colors), rows padded to 4 bytes,
// bottom row first unless TopDown. A device image holds 32-bit
// blue-green-red-unused pixels, stride width * 4, bottom row first, or one
// colour index a pixel (HoldsIndices); a monochrome one only black and white.
class PixelImage {
public:
  ~PixelImage();

  bool Device = false;
  bool Monochrome = false;
  // A device image decoded from run-length data keeps one colour index per
  // pixel (stride Width) and the colour table in Colors: a quarter of the
  // memory of 32-bit pixels, and no second pass to read it as 24 bits. Its
  // rows read, through Layout(), as the 32-bit pixels of any device image.
  bool HoldsIndices = false;
  int32_t Width = 0;
  int32_t Rows = 0;                 // positive row count
  bool TopDown = false;
  BITMAPINFOHEADER Header{};        // pixel stores: as created, biSize 40
  uint32_t Masks[3]{};              // BI_BITFIELDS only
  std::array<RGBQUAD, 256> Colors{};
  uint32_t ColorCount = 0;          // table entries in use (8 bits or fewer)
  uint8_t* Bits = nullptr;
  int64_t Stride = 0;
  int64_t Size = 0;
  int64_t MappedSize = 0;           // Bits lie in a mapping of their own of this many bytes; 0: from the heap

  uint16_t BitCount() const { return Device ? 32 : Header.biBitCount; }
  // Picture row y, 0 being the top row.
  uint8_t* Row(int32_t y) const { return Bits + (TopDown ? y : Rows - 1 - y) * Stride; }
  PixelLayout Layout() const;
};

class PixelPalette {
public:
  std::vector<PALETTEENTRY> Entries;
};

// The image or palette behind a handle, or null when the handle is not a live one.
PixelImage* LiveImage(HBITMAP handle);
PixelPalette* LivePalette(HPALETTE handle);
// Hands the palette out: it is deleted by DeleteObject.
HPALETTE RegisterPalette(std::unique_ptr<PixelPalette> palette);

// Nearest-colour matching against a colour table (squared distance in RGB,
// the first of equally near entries wins), with a cache for repeated colours.
class ColorMatcher {
public:
  ColorMatcher(const uint32_t* colors, uint32_t count);
  uint8_t Match(uint32_t rgb);

private:
  struct Slot {
    uint32_t Key = 0xFFFFFFFFu;  // never a 0x00RRGGBB colour
    uint8_t Index = 0;
  };
  const uint32_t* colors_;
  uint32_t count_;
  std::vector<Slot> cache_;
};

}  // namespace picvert
