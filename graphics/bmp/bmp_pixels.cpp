#include "graphics/bmp/bmp_pixels.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace picvert {

void RaiseRefusal() {
  const int code = GetLastError();
  if (code != 0) throw EOSError(code);
  throw EInvalidGraphic(SInvalidBitmap);
}

HBITMAP LoadPixelStore(BmpSource& source, BmpHeaderBlock& block, uint32_t pixelBytes) {
  SetLastError(0);
  void* bits = nullptr;
  HBITMAP store = CreateDIBSection(block.InfoBlock(), &bits);
  if (store == nullptr || bits == nullptr) {
    if (store != nullptr) DeleteObject(store);
    RaiseRefusal();
  }
  try {
    // The stated image size may exceed the store; never read past its end.
    BITMAP bm{};
    GetObject(store, sizeof bm, &bm);
    const int64_t storeBytes = StrideOf64(bm.bmWidth, int64_t{bm.bmPlanes} * bm.bmBitsPixel) * bm.bmHeight;
    source.ReadExactly(bits, std::min<int64_t>(pixelBytes, storeBytes));
  } catch (...) {
    DeleteObject(store);
    throw;
  }
  return store;
}

HBITMAP DecodeDeviceImage(BmpSource& source, TMemoryStream& savedFile, BmpHeaderBlock& block, uint32_t pixelBytes,
                          const ColorProfile& profile) {
  // The saved file already holds the data: decode them where they lie.
  const int64_t at = savedFile.Position();
  if (pixelBytes > savedFile.Size() - at) throw EReadError();
  const uint8_t* data = savedFile.Memory() + at;
  source.Skip(pixelBytes);
  SetLastError(0);
  HBITMAP image = CreateDIBitmap(block.InfoBlock(), data, pixelBytes, profile.Data != nullptr ? &profile : nullptr);
  if (image == nullptr) RaiseRefusal();
  return image;
}

}  // namespace picvert
