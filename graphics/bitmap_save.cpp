// Writing the bitmap as an uncompressed BMP file.
#include <cstring>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

// Writes the saved file bytes unchanged when there are any; otherwise writes a 40-byte info
// header, any masks, the colour table and the store's rows in the order they lie in memory.
void TBitmap::SaveToStream(TStream& stream) {
  // A picture read from compressed data is written as it was read.
  if (holder_->SavedFile != nullptr) {
    TMemoryStream& saved = *holder_->SavedFile;
    stream.WriteBuffer(saved.Memory(), saved.Size());
    return;
  }
  if (Empty()) return;
  EnsurePixelStore();
  const DIBSECTION& s = holder_->Section;
  if (s.dsBm.bmBits == nullptr || holder_->StoreHandle == nullptr) throw EInvalidGraphic(SInvalidBitmap);

  BITMAPINFOHEADER info = s.dsBmih;
  // A negative height marks top-down rows, so the row count is its magnitude: a height of -100
  // gives 100 rows.
  const int64_t rows = info.biHeight < 0 ? -int64_t{info.biHeight} : info.biHeight;
  const int64_t size = StrideOf64(info.biWidth, info.biBitCount) * rows;
  RGBQUAD table[256];
  const uint32_t colors =
      info.biBitCount <= 8 ? static_cast<uint32_t>(GetDIBColorTable(holder_->StoreHandle, 0, 256, table)) : 0;
  // Three 4-byte masks follow the header for BI_BITFIELDS.
  const uint32_t masks = info.biCompression == BI_BITFIELDS ? 12 : 0;
  // Only a 40-byte info header is written, whatever header the store had.
  info.biSize = 40;
  info.biSizeImage = static_cast<uint32_t>(size);
  info.biClrUsed = colors;
  info.biClrImportant = 0;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // For example, an 8-bit store with 256 entries gives 14 + 40 + 0 + 1024 = 1078.
  file.bfOffBits = static_cast<uint32_t>(sizeof file + sizeof info + masks + colors * sizeof(RGBQUAD));
  file.bfSize = static_cast<uint32_t>(file.bfOffBits + size);
  stream.WriteBuffer(&file, sizeof file);
  stream.WriteBuffer(&info, sizeof info);
  if (masks != 0) stream.WriteBuffer(s.dsBitfields, masks);
  stream.WriteBuffer(table, colors * sizeof(RGBQUAD));
  stream.WriteBuffer(s.dsBm.bmBits, size);
}

}  // namespace picvert
