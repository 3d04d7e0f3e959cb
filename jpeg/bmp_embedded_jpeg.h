#pragma once
// The decoder of JPEG pictures embedded in BMP files (BI_JPEG), which the
// unit hands to the pixel services at start-up: they lie below this unit.
#include <cstddef>
#include <cstdint>

namespace picvert {

bool DecodeBmpEmbeddedJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* top,
                           ptrdiff_t rowStep);

}  // namespace picvert
