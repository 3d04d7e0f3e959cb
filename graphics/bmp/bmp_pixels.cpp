#include "graphics/bmp/bmp_pixels.h"

#include <algorithm>
#include <cstring>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

void RaiseRefusal() {
  const int code = GetLastError();
  if (code != 0) throw EOSError(code);
  throw EInvalidGraphic(SInvalidBitmap);
}

HBITMAP LoadPixelStore(BmpSource& source, BmpHeaderBlock& block, uint32_t pixelBytes) {
  SetLastError(0);
  void* bits = nullptr;
  HBITMAP store = CreatePixelStoreToFill(block.InfoBlock(), &bits);
  if (store == nullptr || bits == nullptr) {
    if (store != nullptr) DeleteObject(store);
    RaiseRefusal();
  }
  try {
    // The stated image size may exceed the store; never read past its end.
    BITMAP bm{};
    GetObject(store, sizeof bm, &bm);
    const int64_t storeBytes = StrideOf64(bm.bmWidth, int64_t{bm.bmPlanes} * bm.bmBitsPixel) * bm.bmHeight;
    const int64_t read = std::min<int64_t>(pixelBytes, storeBytes);
    source.ReadExactly(bits, read);
    // Rows the file falls short of are black.
    std::memset(static_cast<uint8_t*>(bits) + read, 0, static_cast<size_t>(storeBytes - read));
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
