/*
 * Wraps hand-made pixel stores and device images from a StoreSpec in TBitmap objects. Both kinds
 * are described by the same InfoBlock layout and installed through BitmapTestAccess, which passes
 * the image and its DIBSECTION to InstallImage, marks the palette modified when one is present,
 * and notifies listeners of the change. Pixel24 reads one pixel back from a 24-bit bitmap.
 */
#include "tests/support/make_bitmap.h"

#include <cstring>
#include <stdexcept>

namespace picvert {

struct BitmapTestAccess {
  static void Install(TBitmap& bitmap, HBITMAP image, HPALETTE palette) {
    DIBSECTION section{};
    GetObject(image, sizeof section, &section);
    bitmap.InstallImage(TImageHandle(image), TBitmapPalette(palette), section, false, nullptr);
    // PaletteModified becomes true exactly when the installed bitmap ended up with a palette.
    bitmap.PaletteModified = bitmap.Palette() != nullptr;
    bitmap.NotifyChanged();
  }
};

namespace testing {

namespace {
HPALETTE PaletteOf(const StoreSpec& spec) {
  std::vector<RGBQUAD> table;
  for (uint32_t c : spec.colors)
    table.push_back(RGBQUAD{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0});
  return PaletteFromColorTable(table.data(), static_cast<uint32_t>(table.size()));
}
}  // namespace

std::vector<uint32_t> InfoBlock(const StoreSpec& spec) {
  // Ten words hold the 40-byte header, three hold the masks and 256 hold the colour table.
  std::vector<uint32_t> block(10 + 3 + 256, 0);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = spec.width;
  h.biHeight = spec.height;
  h.biPlanes = 1;
  h.biBitCount = spec.bitCount;
  h.biCompression = spec.compression;
  // biClrUsed states the full table length, even past 256, though at most 256 entries are copied
  // below.
  h.biClrUsed = static_cast<uint32_t>(spec.colors.size());
  std::memcpy(block.data(), &h, sizeof h);
  size_t at = 10;
  // The masks come before the table only for BI_BITFIELDS, which moves the table's start from word
  // 10 to word 13.
  if (spec.compression == BI_BITFIELDS) {
    std::memcpy(block.data() + at, spec.masks.data(), 12);
    at += 3;
  }
  for (size_t i = 0; i < spec.colors.size() && i < 256; ++i) block[at + i] = spec.colors[i] & 0xFFFFFF;
  return block;
}

std::unique_ptr<TBitmap> MakeStoreBitmap(const StoreSpec& spec) {
  std::vector<uint32_t> block = InfoBlock(spec);
  void* bits = nullptr;
  HBITMAP image = CreateDIBSection(reinterpret_cast<BITMAPINFOHEADER*>(block.data()), &bits);
  if (image == nullptr) throw std::runtime_error("pixel store refused");
  DIBSECTION section{};
  GetObject(image, sizeof section, &section);
  const size_t size = section.dsBmih.biSizeImage;
  // At most biSizeImage bytes are copied. If the spec has fewer bytes, the rest of the store is
  // left as it was made.
  if (!spec.bytes.empty()) std::memcpy(bits, spec.bytes.data(), std::min(size, spec.bytes.size()));
  auto bitmap = std::make_unique<TBitmap>();
  // A palette is built from the table only above 8 bits per pixel; indexed stores are installed
  // with nullptr.
  BitmapTestAccess::Install(*bitmap, image, spec.bitCount > 8 ? PaletteOf(spec) : nullptr);
  return bitmap;
}

std::unique_ptr<TBitmap> MakeDeviceBitmap(const StoreSpec& spec) {
  std::vector<uint32_t> block = InfoBlock(spec);
  HBITMAP image = CreateDIBitmap(reinterpret_cast<BITMAPINFOHEADER*>(block.data()), spec.bytes.data(),
                                 spec.bytes.size());
  if (image == nullptr) throw std::runtime_error("device image refused");
  auto bitmap = std::make_unique<TBitmap>();
  BitmapTestAccess::Install(*bitmap, image, PaletteOf(spec));
  return bitmap;
}

uint32_t Pixel24(TBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap.RowAddress(y) + 3 * x;
  // The three bytes are stored blue, green, red, and are reassembled here as 0xRRGGBB.
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace testing
}  // namespace picvert
