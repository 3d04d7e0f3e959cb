#include "graphics/bmp/bmp_pixels.h"

#include <algorithm>
#include <cstring>

#include "platform/pixels/pixel_handles.h"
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
  TImageHandle store(CreatePixelStoreToFill(block.InfoBlock(), &bits));
  if (store == nullptr || bits == nullptr) RaiseRefusal();
  // The stated image size may exceed the store; never read past its end.
  BITMAP bm{};
  GetObject(store.get(), sizeof bm, &bm);
  const int64_t storeBytes = StrideOf64(bm.bmWidth, int64_t{bm.bmPlanes} * bm.bmBitsPixel) * bm.bmHeight;
  const int64_t read = std::min<int64_t>(pixelBytes, storeBytes);
  source.ReadExactly(bits, read);
  // Rows the file falls short of are black.
  std::memset(static_cast<uint8_t*>(bits) + read, 0, static_cast<size_t>(storeBytes - read));
  return store.release();
}

}  // namespace picvert
