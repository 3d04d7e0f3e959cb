/*
 * Decodes a JPEG payload from a BMP through TJPEGImage. The bytes are copied into a memory stream
 * and read at full size as 24-bit pixels. The picture's size is checked against the BMP header's
 * width and height, and its rows are copied out as 0x00RRGGBB, each at the caller's row step. Any
 * library exception or failed allocation becomes false, so damaged data never escape as an
 * exception.
 */
#include "jpeg/bmp_embedded_jpeg.h"

#include <new>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

bool DecodeBmpEmbeddedJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* top,
                           ptrdiff_t rowStep) {
  try {
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.SetScale(jsFullSize);
    jpeg.SetPixelFormat(jf24Bit);
    jpeg.SetPerformance(jpBestQuality);
    jpeg.SetGrayscale(false);
    jpeg.ReadJpegStream(stream);
    // The header's size is checked before any pixel is decoded.
    if (jpeg.Width() != width || jpeg.Height() != height) return false;
    TBitmap& decoded = jpeg.DecodedBitmap();
    TBitmap rows;
    rows.CopyFrom(&decoded);
    rows.SetPixelDepth(pd24Bit);  // grayscale data come as 8 bits
    // The converted copy is checked again, because only a picture of exactly width x height may be
    // written into the caller's buffer.
    if (rows.Width() != width || rows.Height() != height) return false;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = rows.ReadOnlyRowAddress(y);
      uint32_t* out = top + y * rowStep;
      // Row bytes are blue, green, red, so byte 0 lands in the low byte of each pixel.
      for (int32_t x = 0; x < width; ++x, in += 3) out[x] = in[0] | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16;
    }
    return true;
  } catch (const Exception&) {
    return false;  // damaged data: the BMP is refused as not valid
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace picvert
