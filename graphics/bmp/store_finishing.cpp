// Pixel stores read from a file that still need their colours brought to sRGB
// or their translucent pixels laid over white.
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/bmp/bmp_pixels.h"
#include "platform/pixels/row_converters.h"

namespace picvert {

namespace {

// A pixel store as GetObject describes it, its rows addressed from the top.
struct StoreView {
  // Filled by GetObject in FinishStore. It holds both the BITMAP part (size, stride, bits) and the
  // header, whose biHeight sign gives the row order.
  DIBSECTION Section{};
  int32_t Width() const { return Section.dsBm.bmWidth; }
  int32_t Rows() const { return Section.dsBm.bmHeight; }
  uint16_t BitCount() const { return Section.dsBm.bmBitsPixel; }
  // Row 0 is the picture's top. In a bottom-up store (positive biHeight) that row is the last in
  // memory, so with 10 rows y = 0 maps to memory row 9. Rows are bmWidthBytes apart, padding
  // included.
  const uint8_t* Row(int32_t y) const {
    const bool topDown = Section.dsBmih.biHeight < 0;
    return static_cast<const uint8_t*>(Section.dsBm.bmBits) +
           static_cast<int64_t>(topDown ? y : Rows() - 1 - y) * Section.dsBm.bmWidthBytes;
  }
};

// The colours live in the table alone.
void ConvertColorTable(HBITMAP store, const ColorProfile& profile) {
  // GetDIBColorTable returns how many entries it copied, and a count of 0 or less leaves the store
  // untouched.
  RGBQUAD colors[256];
  const int count = GetDIBColorTable(store, 0, 256, colors);
  if (count <= 0) return;
  uint32_t table[256];
  // RGBQUAD bytes blue, green, red, reserved read as a little-endian 0x..RRGGBB value, so the
  // table is converted as 32-bit colours in place.
  std::memcpy(table, colors, static_cast<size_t>(count) * sizeof(RGBQUAD));
  if (!ConvertToSrgb(profile, table, static_cast<size_t>(count))) return;
  // ConvertToSrgb keeps the top byte, so each entry's reserved byte is written back as zero,
  // whatever it held.
  DropAlpha(table, static_cast<size_t>(count));
  std::memcpy(colors, table, static_cast<size_t>(count) * sizeof(RGBQUAD));
  SetDIBColorTable(store, 0, static_cast<uint32_t>(count), colors);
}

// Applies the rule of IsTranslucent one row at a time, so a row-sized buffer suffices. PutAlpha
// writes only the top bytes, and the scan stops after the first row by which both a nonzero and a
// non-255 alpha have been seen.
bool AnyTranslucent(const StoreView& view, const ColorField& alpha) {
  std::vector<uint32_t> argb(static_cast<size_t>(view.Width()));
  bool seen = false, notOpaque = false;
  for (int32_t y = 0; y < view.Rows() && !(seen && notOpaque); ++y) {
    PutAlpha(alpha, view.Row(y), view.BitCount(), view.Width(), argb.data());
    for (uint32_t v : argb) {
      seen |= (v >> 24) != 0;
      notOpaque |= (v >> 24) != 0xFF;
    }
  }
  return seen && notOpaque;
}

}  // namespace

TImageHandle FinishStore(TImageHandle store, const BitmapDescriptor& layout, const uint8_t* block,
                         const ColorProfile* profile) {
  StoreView view;
  // Only a pixel store fills a whole DIBSECTION; any other handle is returned as it came.
  if (GetObject(store.get(), sizeof view.Section, &view.Section) != sizeof view.Section) return store;
  // Indexed pixels have no alpha, so only the colour table is converted.
  if (IsIndexedBitCount(view.BitCount())) {
    if (profile != nullptr) ConvertColorTable(store.get(), *profile);
    return store;
  }
  uint32_t alphaMask = 0;
  // The mask is present only when the layout says so; a zero mask means no alpha and no
  // compositing.
  if (layout.AlphaMask) std::memcpy(&alphaMask, block + kAlphaMaskAt, sizeof alphaMask);
  const ColorField alpha = FieldOfMask(alphaMask);
  const bool translucent = alphaMask != 0 && AnyTranslucent(view, alpha);
  if (!translucent && profile == nullptr) return store;

  uint32_t* pixels = nullptr;
  SetLastError(0);
  TImageHandle image(CreateDeviceImage(view.Width(), view.Rows(), &pixels));
  if (image == nullptr) RaiseRefusal();
  // The converter is built from the store's own bit count, compression and masks, with no colour
  // table, since the store is not indexed.
  const RowConverter rows(
      MakeLayout(view.BitCount(), view.Section.dsBmih.biCompression, view.Section.dsBitfields, nullptr, 0));
  const auto width = static_cast<size_t>(view.Width());
  for (int32_t y = 0; y < view.Rows(); ++y) {
    // The device image is stored bottom row first, so picture row y lands in buffer row
    // Rows()-1-y: with 4 rows, y = 0 goes to row 3.
    uint32_t* out = pixels + static_cast<size_t>(view.Rows() - 1 - y) * width;
    rows.Decode(view.Row(y), view.Width(), out);
    if (translucent) PutAlpha(alpha, view.Row(y), view.BitCount(), view.Width(), out);
  }
  const size_t count = width * static_cast<size_t>(view.Rows());
  const bool converted = profile != nullptr && ConvertToSrgb(*profile, pixels, count);
  if (!translucent && !converted) return store;  // an invalid profile: the store shows the picture as it is
  // This step comes after the colour conversion, because compositing consumes and clears the
  // alphas that ConvertToSrgb left in place.
  if (translucent) CompositeOverWhite(pixels, count);
  return image;
}

}  // namespace picvert
