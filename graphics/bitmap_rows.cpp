#include "graphics/bitmap_rows.h"

#include <cstring>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"

namespace picvert {

namespace {

TPixelRows TopDownRows(TBitmap& bitmap, int32_t bytesPerPixel) {
  TPixelRows out;
  if (bitmap.Empty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return out;
  // A copy converts, so the bitmap keeps its own depth and pixels.
  TBitmap working;
  working.CopyFrom(&bitmap);
  working.SetPixelDepth(pd24Bit);
  out.Width = working.Width();
  out.Height = working.Height();
  out.BytesPerPixel = bytesPerPixel;
  out.Stride = static_cast<int64_t>(out.Width) * bytesPerPixel;
  out.Bytes.resize(static_cast<size_t>(out.Stride * out.Height));
  for (int32_t y = 0; y < out.Height; ++y) {
    const uint8_t* source = working.RowAddress(y);
    uint8_t* target = out.Bytes.data() + y * out.Stride;
    if (bytesPerPixel == 3) {
      std::memcpy(target, source, static_cast<size_t>(out.Stride));
      continue;
    }
    for (int32_t x = 0; x < out.Width; ++x) {
      target[4 * x + 0] = source[3 * x + 0];
      target[4 * x + 1] = source[3 * x + 1];
      target[4 * x + 2] = source[3 * x + 2];
      target[4 * x + 3] = 0xFF;
    }
  }
  return out;
}

}  // namespace

TPixelRows TopDownRows32(TBitmap& bitmap) { return TopDownRows(bitmap, 4); }
TPixelRows TopDownRows24(TBitmap& bitmap) { return TopDownRows(bitmap, 3); }

std::unique_ptr<TBitmap> BitmapFromTopDownRows32(const uint8_t* rows, int32_t width, int32_t height, int64_t stride) {
  if (width < 0 || height < 0 || (width > 0 && height > 0 && (rows == nullptr || stride < int64_t{4} * width)))
    throw EInvalidGraphic(SInvalidBitmap);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelDepth(pd24Bit);
  if (width == 0 || height == 0) return bitmap;
  bitmap->SetSize(width, height);
  const RowConverter from32(MakeLayout(32, BI_RGB, nullptr, nullptr, 0));
  for (int32_t y = 0; y < height; ++y) from32.To24(rows + y * stride, width, bitmap->RowAddress(y));
  return bitmap;
}

namespace {

// The image that holds the picture: the pixel store itself, or the device
// image whose pixel-store copy (made for row access) a conversion ignores.
HBITMAP PictureOf(TBitmap& shared, TBitmap& bitmap) {
  shared.CopyFrom(&bitmap);
  return shared.Image().DeviceHandle;
}

}  // namespace

TBandRows24::TBandRows24(TBitmap& bitmap, int32_t bandRows)
    : rows_(PictureOf(picture_, bitmap)), bandRows_(bandRows < 1 ? 1 : bandRows) {
  if (rows_.Width() != bitmap.Width() || rows_.Rows() != bitmap.Height()) throw EInvalidGraphic(SInvalidBitmap);
}

uint8_t* TBandRows24::Rows(int32_t first, int32_t count) {
  // Made on first use: a reader that refuses the picture's size first (as the
  // codec does past 65500 pixels) never meets a band of an absurd width.
  if (band_ == nullptr) band_ = std::make_unique_for_overwrite<uint8_t[]>(BandBytes());
  RowsInto(first, count, band_.get());
  return band_.get();
}

void TBandRows24::RowsInto(int32_t first, int32_t count, uint8_t* out) const {
  if (first < 0 || count < 0 || count > bandRows_ || count > Height() - first) throw EInvalidGraphicOperation(SScanLine);
  const size_t stride = static_cast<size_t>(3) * static_cast<size_t>(Width());
  for (int32_t k = 0; k < count; ++k) rows_.Convert(first + k, out + stride * static_cast<size_t>(k));
}

}  // namespace picvert
