#pragma once
// Reads one BMP image from a stream into a bitmap (TBitmap::ReadBmpStream).
#include <cstdint>
#include <memory>

#include "graphics/bitmap.h"

namespace picvert {

class BmpSource;
struct BmpHeaders;
class TMemoryStream;
class TStream;

// Reading is all or nothing: the bitmap keeps its image until the new one is
// complete, and everything made on the way is released when a step fails.
class BmpReader {
public:
  BmpReader(TBitmap& bitmap, TStream& stream) : bitmap_(bitmap), stream_(stream) {}
  void Read();

private:
  // A compressed image's pixels decoded into a device image, from the saved
  // file when there is one, else as they are read.
  TImageHandle ReadDeviceImage(BmpSource& source, BmpHeaders& headers, uint32_t pixelBytes, TMemoryStream* savedFile);
  // The pixel store read straight from the file, or the device image that
  // shows it with its profile and transparency.
  TImageHandle ReadPixelStore(BmpSource& source, BmpHeaders& headers, uint32_t pixelBytes);
  // The new image goes into the bitmap, described as it was read.
  void Install(TImageHandle image, TBitmapPalette palette, BmpHeaders& headers,
               std::unique_ptr<TMemoryStream> savedFile);

  TBitmap& bitmap_;
  TStream& stream_;
  int64_t start_ = 0;  // where the file starts in the stream
  int64_t total_ = 0;  // its bytes from there to the stream's end
};

}  // namespace picvert
