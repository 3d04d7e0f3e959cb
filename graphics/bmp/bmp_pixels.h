#pragma once
// The image made from a BMP file's pixel data: a pixel store read straight
// from the file, or a device image decoded from compressed data.
#include <cstddef>
#include <cstdint>

#include "graphics/bmp/bmp_headers.h"
#include "graphics/bmp/payload_decoders.h"
#include "platform/pixels/bitmap_descriptor.h"
#include "platform/pixels/pixel_handles.h"
#include "platform/pixels/pixel_services.h"

namespace picvert {

// What the pixel services left when they refused: EOSError with their code,
// or EInvalidGraphic "Bitmap image is not valid" without one.
[[noreturn]] void RaiseRefusal();

// A pixel store as the block describes it, with up to pixelBytes bytes of the
// source read into it in one read; the store's bytes past them stay zero. No
// more is read than the store holds.
HBITMAP LoadPixelStore(BmpSource& source, BmpHeaderBlock& block, uint32_t pixelBytes);

// A compressed image's payload and what decoding it needs.
struct PayloadSource {
  const uint8_t* Block = nullptr;  // the header block, laid out as a BITMAPINFO
  BitmapDescriptor Layout;
  const RGBQUAD* Colors = nullptr;
  uint32_t ColorCount = 0;  // entries for indexed pixels: the table, at most 2^bits
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  EmbeddedJpegDecoder Jpeg = nullptr;  // none: embedded JPEG pictures are refused
};

// A device image decoded from the payload, its colours brought to sRGB from a
// valid profile and an alpha channel laid over white. None on a refusal,
// which leaves its error code as the pixel services do (0: not valid).
HBITMAP DecodePayload(const PayloadSource& payload, const ColorProfile* profile);

// What a pixel store read from a file may still need: an embedded profile's
// colours brought to sRGB, and translucent pixels (by the alpha mask of a bit
// field header that holds one) laid over white. An indexed store gets its
// colour table changed in place. Any other store that needs either gets a
// device image made to show it, which is returned in the store's place;
// otherwise the store itself. Raises when that image is refused.
TImageHandle FinishStore(TImageHandle store, const BitmapDescriptor& layout, const uint8_t* block,
                         const ColorProfile* profile);

}  // namespace picvert
