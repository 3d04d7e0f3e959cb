/*
 * Shared setup and checks for the fuzz targets: PrepareProcess runs once from
 * LLVMFuzzerInitialize, then each input takes a LiveObjectCount baseline, runs, and passes it to
 * CheckNoObjectsLeft; ReadEveryRow24 touches every pixel byte.
 */
#include "fuzz/fuzz_limits.h"

#include <cstdio>
#include <cstdlib>

#include "graphics/bitmap.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"

namespace picvert::fuzz {

void PrepareProcess() {
  SetPixelStoreLimit(kPixelStoreLimit);
  // A memory stream holds at most the input or one encoded picture.
  TMemoryStream::SetCapacityLimitForTesting(2 * kPixelStoreLimit);
  StandardPalette16();
}

void CheckNoObjectsLeft(size_t baseline) {
  const size_t now = LiveObjectCount();
  if (now != baseline) {
    std::fprintf(stderr, "images or palettes left behind: %zu before, %zu after\n", baseline, now);
    std::abort();
  }
}

void ReadEveryRow24(TBitmap& bitmap) {
  bitmap.SetPixelDepth(pd24Bit);
  const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
  // Volatile keeps the XOR reads from being optimised away, so each byte is actually loaded.
  volatile uint8_t sink = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.RowAddress(y);
    for (size_t i = 0; i < rowBytes; ++i) sink = sink ^ row[i];
  }
  (void)sink;
}

}  // namespace picvert::fuzz
