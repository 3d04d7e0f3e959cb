// Embedded JPEG pictures go to the decoder that the reader was handed.
#include "graphics/bmp/payload_decoders.h"

namespace picvert {

bool DecodeEmbeddedJpeg(EmbeddedJpegDecoder decoder, const uint8_t* data, size_t size, int32_t width, int32_t height,
                        uint32_t* pixels) {
  if (decoder == nullptr || data == nullptr || width <= 0 || height <= 0) return false;
  // Our rows lie bottom row first.
  const auto w = static_cast<ptrdiff_t>(width);
  return decoder(data, size, width, height, pixels + (height - 1) * w, -w);
}

}  // namespace picvert
