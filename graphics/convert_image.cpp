// Conversion of a picture into a new image of a described format.
#include "graphics/convert_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"

namespace picvert {

namespace {

// A negative height only marks top-down rows, so the row count is its magnitude. abs(INT32_MIN)
// would overflow, so that value maps to INT32_MAX.
int32_t RowCount(int32_t height) { return height == INT32_MIN ? INT32_MAX : std::abs(height); }

// The table a store of `bits` bits gets when nothing gives it one: black and
// white, the standard colours, the halftone palette (four greys for 2 bits).
uint32_t DefaultTable(uint16_t bits, RGBQUAD* table) {
  TBitmapPalette palette;
  if (bits == 4) palette.reset(StandardPalette16());
  if (bits == 8) palette.reset(CreateHalftonePalette());
  if (palette == nullptr) {
    // This branch runs for 1 or 2 bits, or when no palette was made. The greys are spread evenly:
    // with 4 entries, i = 1 gives 255·1/3 = 85, so the greys are 0, 85, 170, 255.
    uint32_t count = 1u << bits;
    for (uint32_t i = 0; i < count; ++i) {
      auto v = static_cast<uint8_t>(255 * i / (count - 1));
      table[i] = RGBQUAD{v, v, v, 0};
    }
    return count;
  }
  PALETTEENTRY entries[256];
  int count = GetPaletteEntries(palette.get(), 0, 256, entries);
  for (int i = 0; i < count; ++i) table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  return static_cast<uint32_t>(count);
}

// Bit count, compression, width and signed height must match, so the row order matches too. The 12
// bytes of masks are compared only under BI_BITFIELDS.
bool SameFormat(const DIBSECTION& source, const BITMAPINFOHEADER& target, const uint32_t* targetMasks) {
  const BITMAPINFOHEADER& s = source.dsBmih;
  if (s.biBitCount != target.biBitCount || s.biCompression != target.biCompression || s.biWidth != target.biWidth ||
      s.biHeight != target.biHeight)
    return false;
  return s.biCompression != BI_BITFIELDS || std::memcmp(source.dsBitfields, targetMasks, 12) == 0;
}

}  // namespace

TImageHandle CreateDescribedStore(DIBSECTION& d, HBITMAP source, bool sourceIsStore, HPALETTE targetPalette,
                                  bool sameFormatSource) {
  BITMAPINFOHEADER& h = d.dsBmih;
  h.biSize = 40;
  h.biPlanes = 1;
  // A bit count of 0 asks for the screen's depth, which is bits per pixel times planes.
  if (h.biBitCount == 0) h.biBitCount = static_cast<uint16_t>(ScreenBitsPerPixel() * ScreenPlanes());
  d.dsBm.bmWidth = h.biWidth;
  d.dsBm.bmHeight = RowCount(h.biHeight);
  // The fields are completed before a zero size is refused, so the caller's description comes back
  // normalised either way.
  if (h.biWidth == 0 || h.biHeight == 0) return nullptr;

  // The BITMAPINFO block: header, then masks or colour table.
  std::vector<uint32_t> block((40 + 12 + 256 * 4) / 4, 0);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
  *header = h;
  auto* after = reinterpret_cast<uint8_t*>(block.data()) + 40;
  if (h.biBitCount <= 8) {
    RGBQUAD table[256]{};
    uint32_t count = 0;
    if (sameFormatSource) {
      count = static_cast<uint32_t>(GetDIBColorTable(source, 0, 256, table));
    } else if (h.biBitCount == 1 && (source == nullptr || !sourceIsStore)) {
      table[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
      count = 2;
    } else if (targetPalette != nullptr) {
      PALETTEENTRY entries[256];
      count = static_cast<uint32_t>(GetPaletteEntries(targetPalette, 0, 256, entries));
      for (uint32_t i = 0; i < count; ++i)
        table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    } else if (source != nullptr) {
      count = static_cast<uint32_t>(GetDIBColorTable(source, 0, 256, table));
      // The header was copied into the block above, so this sets only the caller's description;
      // the block gets the final count below.
      if (sourceIsStore) h.biClrUsed = count;
    }
    // An indexed store with no colours would come out black whatever the picture.
    if (count == 0) count = DefaultTable(h.biBitCount, table);
    header->biClrUsed = count;
    std::memcpy(after, table, count * sizeof(RGBQUAD));
  } else if (h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)) {
    // A zero red mask means none was given, so the defaults are 5-6-5 for 16 bits and 8-8-8 for
    // 32. They are also written back into d.
    if (d.dsBitfields[0] == 0) {
      const bool is16 = h.biBitCount == 16;
      d.dsBitfields[0] = is16 ? 0xF800 : 0xFF0000;
      d.dsBitfields[1] = is16 ? 0x07E0 : 0x00FF00;
      d.dsBitfields[2] = is16 ? 0x001F : 0x0000FF;
    }
    std::memcpy(after, d.dsBitfields, 12);
  }

  void* bits = nullptr;
  TImageHandle image(CreateDIBSection(header, &bits));
  // A store created without pixel memory counts as a failure as well.
  if (image == nullptr || bits == nullptr) throw EOutOfResources(GetLastError());
  return image;
}

TImageHandle ConvertImage(HBITMAP source, HPALETTE /*sourcePalette: colours come from the source itself*/,
                          HPALETTE targetPalette, DIBSECTION& d) {
  // A biSize of 40 or more asks for a pixel store; anything smaller means d.dsBm describes a
  // device bitmap.
  const bool wantStore = d.dsBmih.biSize >= 40;
  if (wantStore ? d.dsBmih.biWidth == 0 || d.dsBmih.biHeight == 0 : d.dsBm.bmWidth == 0 || d.dsBm.bmHeight == 0)
    return nullptr;

  DIBSECTION from{};
  bool sourceIsStore = false;
  if (source != nullptr) {
    int got = GetObject(source, sizeof from, &from);
    // A result smaller than a BITMAP means the handle is not a bitmap. A full DIBSECTION marks a
    // pixel store.
    if (got < static_cast<int>(sizeof(BITMAP))) throw EInvalidGraphic(SInvalidBitmap);
    sourceIsStore = got >= static_cast<int>(sizeof(DIBSECTION));
  }

  TImageHandle image;
  if (wantStore) {
    d.dsBmih.biSize = 40;  // compare with the completed header below
    if (d.dsBmih.biBitCount == 0)
      d.dsBmih.biBitCount = static_cast<uint16_t>(ScreenBitsPerPixel() * ScreenPlanes());
    uint32_t masks[3] = {d.dsBitfields[0], d.dsBitfields[1], d.dsBitfields[2]};
    // A BI_BITFIELDS target without masks is never taken as the same format, since its masks are
    // only chosen inside CreateDescribedStore.
    const bool same = sourceIsStore && (d.dsBmih.biCompression != BI_BITFIELDS || masks[0] != 0) &&
                      SameFormat(from, d.dsBmih, masks);
    image = CreateDescribedStore(d, source, sourceIsStore, targetPalette, same);
    const int32_t rows = RowCount(d.dsBmih.biHeight);
    if (same) {
      // A copy in the same format keeps every byte, padding and unused bits included.
      DIBSECTION made{};
      GetObject(image.get(), sizeof made, &made);
      // The format's stride times the row count covers the whole store, padding included.
      std::memcpy(made.dsBm.bmBits, from.dsBm.bmBits,
                  static_cast<size_t>(StrideOf64(d.dsBmih.biWidth, d.dsBmih.biBitCount) * rows));
    } else if (source != nullptr && from.dsBm.bmWidth == d.dsBmih.biWidth && from.dsBm.bmHeight == rows &&
               d.dsBmih.biBitCount > 8) {
      DIBSECTION made{};
      GetObject(image.get(), sizeof made, &made);
      std::vector<uint32_t> block((40 + 12) / 4, 0);
      std::memcpy(block.data(), &made.dsBmih, 40);
      std::memcpy(reinterpret_cast<uint8_t*>(block.data()) + 40, made.dsBitfields, 12);
      GetDIBits(source, 0, static_cast<uint32_t>(rows), made.dsBm.bmBits,
                reinterpret_cast<BITMAPINFOHEADER*>(block.data()));
    } else {
      // Any other case (a different size, an indexed target, or no source) starts from white, and
      // any source is drawn over it.
      FillWhite(image.get());
      if (source != nullptr) CopyPicture(image.get(), source, d.dsBm.bmWidth, d.dsBm.bmHeight);
    }
  } else {
    const int32_t rows = RowCount(d.dsBm.bmHeight);
    // One plane of one bit makes a monochrome bitmap; any other description makes one compatible
    // with the screen.
    image.reset(d.dsBm.bmPlanes == 1 && d.dsBm.bmBitsPixel == 1 ? CreateMonochromeBitmap(d.dsBm.bmWidth, rows)
                                                                 : CreateCompatibleBitmap(d.dsBm.bmWidth, rows));
    if (image == nullptr) throw EOutOfResources(GetLastError());
    if (source != nullptr) CopyPicture(image.get(), source, d.dsBm.bmWidth, rows);
  }
  // d is overwritten with the created image's actual description for the caller.
  GetObject(image.get(), sizeof d, &d);
  return image;
}

}  // namespace picvert
