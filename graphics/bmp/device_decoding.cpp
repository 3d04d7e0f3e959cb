// Device images from the payloads of compressed BMP files: the encodings the
// pixel services take go to them, every other one to its decoder here.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/bmp/bmp_pixels.h"
#include "graphics/bmp/payload_decoders.h"
#include "platform/pixels/pixel_handles.h"
#include "platform/pixels/rle_decoder.h"
#include "platform/pixels/row_converters.h"

namespace picvert {

namespace {

struct DeviceImage {
  TImageHandle Handle;
  uint32_t* Pixels = nullptr;
  size_t Count = 0;
  HBITMAP Release() { return Handle.release(); }
};

uint32_t MaskAt(const uint8_t* block, uint32_t at) {
  uint32_t mask;
  std::memcpy(&mask, block + at, sizeof mask);
  return mask;
}

// Uncompressed rows the pixel services don't hold: 64-bit ones and bit fields
// with alpha. Rows the data don't reach read as zero bytes, as in a pixel store.
void DecodeRows(const PayloadSource& payload, const DeviceImage& image) {
  const BitmapDescriptor& d = payload.Layout;
  const bool wide = d.Encoding == PixelEncoding::Rows64;
  uint32_t masks[3]{};
  if (d.Masks) std::memcpy(masks, payload.Block + kMasksAt, sizeof masks);
  // 64-bit rows have a decoder of their own; the converter then reads nothing.
  const RowConverter converter(wide ? PixelLayout{}
                                    : MakeLayout(d.BitCount, BI_BITFIELDS, masks, payload.Colors, payload.ColorCount));
  const ColorField alpha = FieldOfMask(d.AlphaMask ? MaskAt(payload.Block, kAlphaMaskAt) : 0);
  std::vector<uint8_t> row(static_cast<size_t>(d.Stride));
  for (int32_t k = 0; k < d.Rows; ++k) {
    const uint64_t at = static_cast<uint64_t>(k) * static_cast<uint64_t>(d.Stride);
    const size_t have = at >= payload.Size ? 0 : std::min<uint64_t>(payload.Size - at, row.size());
    std::fill(row.begin(), row.end(), uint8_t{0});
    if (have > 0) std::memcpy(row.data(), payload.Data + at, have);
    // File row k is picture row k from the top in a top-down file; our rows lie bottom row first.
    const int32_t fromBottom = d.TopDown ? d.Rows - 1 - k : k;
    uint32_t* out = image.Pixels + static_cast<size_t>(fromBottom) * static_cast<size_t>(d.Width);
    if (wide) {
      DecodeRow64(row.data(), d.Width, out);
    } else {
      converter.Decode(row.data(), d.Width, out);
      if (d.AlphaMask) PutAlpha(alpha, row.data(), d.BitCount, d.Width, out);
    }
  }
}

// Draws the payload into the image; false when its data can't be decoded.
// Sets whether the top bytes came out holding an alpha channel.
bool Draw(const PayloadSource& payload, const DeviceImage& image, bool& alpha) {
  const BitmapDescriptor& d = payload.Layout;
  const uint8_t* data = payload.Data;
  const size_t size = payload.Size;
  alpha = false;
  switch (d.Encoding) {
    case PixelEncoding::Rle8:
    case PixelEncoding::Rle4:
      DecodeRle(data, size, d.Encoding == PixelEncoding::Rle4, d.Width, d.Rows, payload.Colors, payload.ColorCount,
                image.Pixels);
      return true;
    case PixelEncoding::Rle24: DecodeRle24(data, size, d.Width, d.Rows, image.Pixels); return true;
    case PixelEncoding::Huffman1D:
      return DecodeHuffman1D(data, size, d.Width, d.Rows, payload.Colors, payload.ColorCount, image.Pixels);
    case PixelEncoding::Png: alpha = true; return DecodePng(data, size, d.Width, d.Rows, image.Pixels);
    case PixelEncoding::Jpeg: return DecodeEmbeddedJpeg(payload.Jpeg, data, size, d.Width, d.Rows, image.Pixels);
    case PixelEncoding::Rows:
    case PixelEncoding::Rows64:
      alpha = d.Encoding == PixelEncoding::Rows64 || d.AlphaMask;
      DecodeRows(payload, image);
      return true;
    case PixelEncoding::None: break;
  }
  return false;
}

}  // namespace

HBITMAP DecodePayload(const PayloadSource& payload, const ColorProfile* profile) {
  const BitmapDescriptor& d = payload.Layout;
  const bool rle = d.Encoding == PixelEncoding::Rle8 || d.Encoding == PixelEncoding::Rle4;
  // The pixel services decode run-length data themselves, into colour indices.
  if (rle && profile == nullptr)
    return CreateDIBitmap(reinterpret_cast<const BITMAPINFOHEADER*>(payload.Block), payload.Data, payload.Size);
  if (d.HeaderSize < kInfoHeaderSize || d.Encoding == PixelEncoding::None) {
    SetLastError(0);
    return nullptr;
  }
  // Data of more bytes than any store may hold are refused as a store would be.
  if (d.Stride > PixelStoreLimit() || (d.Rows > 0 && d.Stride * d.Rows > PixelStoreLimit())) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  DeviceImage image;
  image.Handle.reset(CreateDeviceImage(d.Width, d.Rows, &image.Pixels));
  if (image.Handle == nullptr) return nullptr;
  image.Count = static_cast<size_t>(d.Width) * static_cast<size_t>(d.Rows);
  bool alpha = false;
  if (!Draw(payload, image, alpha)) {
    SetLastError(0);
    return nullptr;
  }
  if (profile != nullptr) ConvertToSrgb(*profile, image.Pixels, image.Count);  // an invalid profile leaves sRGB
  if (alpha && IsTranslucent(image.Pixels, image.Count))
    CompositeOverWhite(image.Pixels, image.Count);
  else if (alpha)
    DropAlpha(image.Pixels, image.Count);
  return image.Release();
}

}  // namespace picvert
