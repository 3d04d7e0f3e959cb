// JPEG data from a memory stream into an image, then decoded into a bitmap,
// which goes to 24 bits and has every row read. The last input byte (after
// the end marker the codec ignores) picks the decoding settings, so seeds
// decode with the defaults and mutations reach the other paths.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_limits.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"

using namespace picvert;

namespace {

// The codec sizes some buffers by the declared picture, whatever the data
// hold (a progressive picture keeps every coefficient), so a header of a few
// bytes can ask for gigabytes. Pictures past this many pixels are not decoded.
constexpr int64_t kPixelBudget = 4 << 20;

void ApplySettings(TJPEGImage& jpeg, uint8_t flags) {
  flags ^= 0xD9;  // the end marker's last byte: all defaults
  jpeg.SetScale(static_cast<TJPEGScale>(flags & 3));
  jpeg.SetPixelFormat(flags & 4 ? jf8Bit : jf24Bit);
  jpeg.SetGrayscale(flags & 8);
  jpeg.SetPerformance(flags & 16 ? jpBestSpeed : jpBestQuality);
  jpeg.SetProgressiveDisplay(flags & 32);
  jpeg.SetSmoothing(!(flags & 64));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareProcess();
  InitializeJpegUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t baseline = LiveObjectCount();
  {
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    try {
      jpeg.ReadJpegStream(stream);
      ApplySettings(jpeg, data[size - 1]);
      if (int64_t{jpeg.Width()} * jpeg.Height() <= kPixelBudget) {
        TBitmap bitmap;
        jpeg.CopyInto(&bitmap);
        fuzz::ReadEveryRow24(bitmap);
      }
    } catch (const Exception&) {
      // A clean refusal is the expected outcome for most inputs.
    }
  }
  fuzz::CheckNoObjectsLeft(baseline);
  return 0;
}
