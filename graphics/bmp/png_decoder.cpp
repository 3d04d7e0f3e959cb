// Embedded PNG pictures, decoded with libspng.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "graphics/bmp/payload_decoders.h"

namespace picvert {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* pixels) {
  if (data == nullptr || width <= 0 || height <= 0) return false;
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx || spng_set_png_buffer(ctx.get(), data, size) != 0) return false;
  // Nothing larger than the header's picture, and no chunk larger than the data.
  if (spng_set_image_limits(ctx.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height)) != 0) return false;
  if (spng_set_chunk_limits(ctx.get(), size, size) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (ihdr.width != static_cast<uint32_t>(width) || ihdr.height != static_cast<uint32_t>(height)) return false;

  const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  size_t needed = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &needed) != 0 || needed != bytes) return false;
  // Into the buffer itself, top row first; then turned into our rows and byte order.
  if (spng_decode_image(ctx.get(), pixels, bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return false;

  const size_t w = static_cast<size_t>(width);
  for (int32_t top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
    uint32_t* a = pixels + static_cast<size_t>(top) * w;
    uint32_t* b = pixels + static_cast<size_t>(bottom) * w;
    for (size_t x = 0; x < w; ++x) {
      auto swap = [](uint32_t rgba) {  // bytes red, green, blue, alpha to blue, green, red, alpha
        return (rgba & 0xFF00FF00u) | (rgba & 0xFFu) << 16 | (rgba >> 16 & 0xFFu);
      };
      const uint32_t upper = swap(a[x]);
      const uint32_t lower = top == bottom ? upper : swap(b[x]);
      a[x] = lower;
      b[x] = upper;
    }
  }
  return true;
}

}  // namespace picvert
