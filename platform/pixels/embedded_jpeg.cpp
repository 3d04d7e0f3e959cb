// Embedded JPEG pictures go to the decoder that the JPEG unit handed in.
#include <atomic>

#include "platform/pixels/picture_decoders.h"

namespace picvert {

namespace {

std::atomic<EmbeddedJpegDecoder> jpegDecoder{nullptr};

}  // namespace

void SetEmbeddedJpegDecoder(EmbeddedJpegDecoder decoder) { jpegDecoder = decoder; }

bool DecodeEmbeddedJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* pixels) {
  const EmbeddedJpegDecoder decoder = jpegDecoder;
  if (decoder == nullptr || data == nullptr || width <= 0 || height <= 0) return false;
  // Our rows lie bottom row first.
  const auto w = static_cast<ptrdiff_t>(width);
  return decoder(data, size, width, height, pixels + (height - 1) * w, -w);
}

}  // namespace picvert
