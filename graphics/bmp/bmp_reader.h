#pragma once
// Reads one BMP image from a stream into a bitmap (TBitmap::ReadBmpStream).
#include "graphics/bitmap.h"

namespace picvert {

class TStream;

// Reading is all or nothing: the bitmap keeps its image until the new one is
// complete, and everything made on the way is released when a step fails.
class BmpReader {
public:
  BmpReader(TBitmap& bitmap, TStream& stream) : bitmap_(bitmap), stream_(stream) {}
  void Read();

private:
  TBitmap& bitmap_;
  TStream& stream_;
};

}  // namespace picvert
