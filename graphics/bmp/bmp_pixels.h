#pragma once
// The image made from a BMP file's pixel data: a pixel store read straight
// from the file, or a device image decoded from compressed data.
#include <cstdint>

#include "graphics/bmp/bmp_headers.h"
#include "platform/pixels/pixel_services.h"

namespace picvert {

class TMemoryStream;

// What the pixel services left when they refused: EOSError with their code,
// or EInvalidGraphic "Bitmap image is not valid" without one.
[[noreturn]] void RaiseRefusal();

// A pixel store as the block describes it, with up to pixelBytes bytes of the
// source read into it in one read; the store's bytes past them stay zero. No
// more is read than the store holds.
HBITMAP LoadPixelStore(BmpSource& source, BmpHeaderBlock& block, uint32_t pixelBytes);

// A device image decoded from the next pixelBytes bytes of the saved file,
// which the source reads from.
// A valid profile brings the colours to sRGB.
HBITMAP DecodeDeviceImage(BmpSource& source, TMemoryStream& savedFile, BmpHeaderBlock& block, uint32_t pixelBytes,
                          const ColorProfile& profile);

}  // namespace picvert
