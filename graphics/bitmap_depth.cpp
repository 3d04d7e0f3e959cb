// The bitmap's pixel depth and size: reading them, and converting to another.
#include <algorithm>
#include <cstdlib>

#include "graphics/bitmap.h"
#include "graphics/convert_image.h"
#include "platform/system/exceptions.h"

namespace picvert {

namespace {

uint16_t BitsOf(TPixelDepth depth) {
  switch (depth) {
    case pd1Bit: return 1;
    case pd4Bit: return 4;
    case pd8Bit: return 8;
    case pd15Bit:
    case pd16Bit: return 16;
    case pd24Bit: return 24;
    case pd32Bit: return 32;
    default: return 0;
  }
}

// A bottom-up pixel-store description of the given size at the depth.
DIBSECTION DescriptionFor(TPixelDepth depth, int32_t width, int32_t height) {
  DIBSECTION d{};
  d.dsBm.bmWidth = width;
  d.dsBm.bmHeight = height;
  d.dsBm.bmPlanes = 1;
  d.dsBm.bmBitsPixel = BitsOf(depth);
  d.dsBmih.biSize = 40;
  d.dsBmih.biWidth = width;
  d.dsBmih.biHeight = height;
  d.dsBmih.biPlanes = 1;
  d.dsBmih.biBitCount = BitsOf(depth);
  d.dsBmih.biCompression = BI_RGB;
  if (depth == pd16Bit) {
    d.dsBmih.biCompression = BI_BITFIELDS;
    d.dsBitfields[0] = 0xF800;
    d.dsBitfields[1] = 0x07E0;
    d.dsBitfields[2] = 0x001F;
  }
  return d;
}

}  // namespace

TPixelDepth TBitmap::PixelDepth() const {
  if (holder_->IsDeviceImage()) return pdDevice;
  const DIBSECTION& s = holder_->Section;
  switch (s.dsBmih.biBitCount) {
    case 1: return pd1Bit;
    case 4: return pd4Bit;
    case 8: return pd8Bit;
    case 16:
      if (s.dsBmih.biCompression == BI_RGB) return pd15Bit;
      if (s.dsBmih.biCompression == BI_BITFIELDS && s.dsBitfields[1] == 0x07E0) return pd16Bit;
      return pdCustom;
    case 24: return pd24Bit;
    case 32: return s.dsBmih.biCompression == BI_RGB ? pd32Bit : pdCustom;
    default: return pdCustom;
  }
}

void TBitmap::SetPixelDepth(TPixelDepth value) {
  if (value == PixelDepth()) return;
  if (value == pdCustom) throw EInvalidGraphic(SInvalidPixelFormat);

  DIBSECTION description{};
  if (value == pdDevice) {
    // Back to a device image in the screen's format.
    description.dsBm = holder_->Section.dsBm;
    description.dsBm.bmBits = nullptr;
    description.dsBm.bmPlanes = static_cast<uint16_t>(ScreenPlanes());
    description.dsBm.bmBitsPixel = static_cast<uint16_t>(ScreenBitsPerPixel());
  } else {
    const BITMAP& bm = holder_->Section.dsBm;
    description = DescriptionFor(value, bm.bmWidth, bm.bmHeight);
    description.dsBm = bm;
    description.dsBm.bmBits = nullptr;
  }

  HPALETTE palette = holder_->PaletteHandle;
  TPaletteHandle halftone;
  if (value == pd4Bit) palette = StandardPalette16();
  if (value == pd8Bit) {
    halftone.reset(CreateHalftonePalette());
    palette = halftone.get();
  }
  // A shared picture is read, not changed, by the conversion: it needs no own copy first.
  HBITMAP handle = holder_->ReferenceCount() > 1 ? holder_->DeviceHandle : Handle();
  ReplaceImage(handle, palette, description);
  PaletteModified = palette != nullptr;
  halftone.reset();  // the new holder has a copy of its own
  NotifyChanged();
}

void TBitmap::SetSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw EInvalidGraphic(SInvalidBitmap);
  if (width == Width() && height == Height() && !Empty()) return;

  TPixelDepth depth = PixelDepth();
  if (!Empty() && depth == pdDevice) {
    // A device image stays one, with the picture's top-left part kept.
    DIBSECTION description{};
    description.dsBm = holder_->Section.dsBm;
    description.dsBm.bmWidth = width;
    description.dsBm.bmHeight = height;
    description.dsBm.bmBits = nullptr;
    HBITMAP handle = Handle();
    ReplaceImage(handle, holder_->PaletteHandle, description);
    NotifyChanged();
    return;
  }

  DIBSECTION description = DescriptionFor(depth == pdDevice ? pd24Bit : depth, width, height);
  if (depth == pdCustom) {  // keep the store's own encoding
    const DIBSECTION& s = holder_->Section;
    description.dsBmih.biBitCount = s.dsBmih.biBitCount;
    description.dsBmih.biCompression = s.dsBmih.biCompression;
    std::copy(std::begin(s.dsBitfields), std::end(s.dsBitfields), description.dsBitfields);
  }
  description.dsBmih.biXPelsPerMeter = holder_->Section.dsBmih.biXPelsPerMeter;
  description.dsBmih.biYPelsPerMeter = holder_->Section.dsBmih.biYPelsPerMeter;

  if (!Empty()) {
    // The picture's top-left part is kept; new pixels are white.
    HBITMAP handle = Handle();
    ReplaceImage(handle, holder_->PaletteHandle, description);
    NotifyChanged();
    return;
  }

  // An empty bitmap gets a fresh zero-filled store, coloured by its palette if it has one.
  HPALETTE palette = holder_->PaletteHandle;
  TBitmapPalette newPalette(palette == StandardPalette16() ? palette : CopyPalette(palette));
  TImageHandle store = CreateDescribedStore(description, nullptr, false, newPalette.get(), false);
  if (store != nullptr) GetObject(store.get(), sizeof description, &description);
  InstallImage(std::move(store), std::move(newPalette), description, holder_->CoreHeader, nullptr);
  NotifyChanged();
}

void TBitmap::SetWidth(int32_t value) { SetSize(value, Height()); }
void TBitmap::SetHeight(int32_t value) { SetSize(Width(), value); }

}  // namespace picvert
