// BMP data from a memory stream into a bitmap, then to 24 bits, then every row
// read whole. Any exception but the library's own is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_limits.h"
#include "graphics/bitmap.h"
#include "jpeg/bmp_embedded_jpeg.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"

using namespace picvert;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareProcess();
  InitializeJpegUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t baseline = LiveObjectCount();
  {
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    TBitmap bitmap;
    bitmap.EmbeddedJpeg = DecodeBmpEmbeddedJpeg;  // BMP files may embed JPEG pictures
    try {
      bitmap.ReadBmpStream(stream);
      fuzz::ReadEveryRow24(bitmap);
    } catch (const Exception&) {
      // A clean refusal is the expected outcome for most inputs.
    }
  }
  fuzz::CheckNoObjectsLeft(baseline);
  return 0;
}
