#pragma once
// The decoder of JPEG pictures embedded in BMP files (BI_JPEG), which the
// conversions hand to the bitmaps they read (TBitmap::EmbeddedJpeg): the BMP
// reader lies below this unit.
#include <cstddef>
#include <cstdint>

namespace picvert {

bool DecodeBmpEmbeddedJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* top,
                           ptrdiff_t rowStep);

}  // namespace picvert
