#include "graphics/bmp/bmp_headers.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace picvert {

namespace {

constexpr uint16_t kSignature = 0x4D42;  // "BM"
constexpr uint32_t kCoreSize = 12;
constexpr uint32_t kInfoSize = 40;
constexpr uint32_t kMaxColors = 256;

uint32_t DefaultColorCount(uint16_t bitCount) {
  // Indexed formats without a stated count carry a full table (2-bit ones too).
  return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0;
}

}  // namespace

void BmpSource::ReadExactly(void* buffer, int64_t count) {
  if (count == 0) return;
  stream_->ReadBuffer(buffer, count);
  consumed_ += count;
}

void BmpSource::Skip(int64_t count) {
  if (count <= 0) return;
  if (count > Remaining()) throw EReadError();
  stream_->Seek(count, TSeekOrigin::soCurrent);
  consumed_ += count;
}

BmpHeaderBlock::BmpHeaderBlock(uint32_t headerSize) : headerSize_(headerSize) {
  const size_t bytes = size_t{headerSize} + kTail;
  words_ = std::make_unique<uint32_t[]>((bytes + 3) / 4);  // value-initialised: zero
}

bool BmpHeaderBlock::HasMasksAfterHeader() {
  const BITMAPINFOHEADER& h = Info();
  return headerSize_ == kInfoSize && (h.biBitCount == 16 || h.biBitCount == 32) && h.biCompression == BI_BITFIELDS;
}

void ReadFileHeader(BmpSource& source, BmpHeaders& headers) {
  uint8_t bytes[sizeof(BITMAPFILEHEADER)];
  source.ReadExactly(bytes, sizeof bytes);
  std::memcpy(&headers.File, bytes, sizeof bytes);
  if (headers.File.bfType != kSignature) throw EInvalidGraphic(SInvalidBitmap);
}

void ReadHeader(BmpSource& source, BmpHeaders& headers) {
  uint32_t size = 0;
  source.ReadExactly(&size, sizeof size);
  headers.StatedSize = size;
  headers.Core = size == kCoreSize;
  if (headers.Core) {
    BITMAPCOREHEADER core{};
    uint8_t fields[sizeof core - sizeof core.bcSize];
    source.ReadExactly(fields, sizeof fields);
    std::memcpy(reinterpret_cast<uint8_t*>(&core) + sizeof core.bcSize, fields, sizeof fields);
    headers.Block = std::make_unique<BmpHeaderBlock>(kInfoSize);
    BITMAPINFOHEADER& info = headers.Block->Info();
    // Zero-extended: a core image is never top-down, whatever its height.
    info.biWidth = core.bcWidth;
    info.biHeight = core.bcHeight;
    info.biPlanes = core.bcPlanes;
    info.biBitCount = core.bcBitCount;
  } else {
    // The 40 fields must all be there, and the header must fit in what follows.
    if (size < kInfoSize || int64_t{size} - 4 > source.Remaining()) throw EReadError();
    headers.Block = std::make_unique<BmpHeaderBlock>(size);
    source.ReadExactly(headers.Block->Bytes() + 4, size - 4);
  }
  headers.Block->Info().biSize = headers.Block->HeaderSize();
}

void ReadMasks(BmpSource& source, BmpHeaders& headers) {
  if (headers.Block->HasMasksAfterHeader()) source.ReadExactly(headers.Block->Masks(), 12);
}

void ReadColorTable(BmpSource& source, BmpHeaders& headers) {
  BITMAPINFOHEADER& info = headers.Block->Info();
  if (info.biClrUsed > INT32_MAX) throw EInvalidGraphic(SInvalidBitmap);
  const int64_t entrySize = headers.Core ? sizeof(RGBTRIPLE) : sizeof(RGBQUAD);
  int64_t count = info.biClrUsed != 0 ? info.biClrUsed : DefaultColorCount(info.biBitCount);

  // A plausible bfOffBits says where the pixels start: a table that would run
  // into them is cut to the whole entries before them, and a gap is skipped.
  const int64_t tableStart = source.Consumed();
  const int64_t offset = headers.File.bfOffBits;
  const bool offsetPlausible = offset >= tableStart && offset <= source.Total();
  if (offsetPlausible) count = std::min(count, (offset - tableStart) / entrySize);

  if (count * entrySize > source.Remaining()) throw EReadError();
  const int64_t kept = std::min<int64_t>(count, kMaxColors);
  source.ReadExactly(headers.Block->Colors(), kept * entrySize);
  source.Skip((count - kept) * entrySize);  // entries past 256 are read and dropped
  headers.ColorCount = static_cast<uint32_t>(kept);
  info.biClrUsed = headers.ColorCount;

  if (offsetPlausible) source.Skip(offset - source.Consumed());
}

void WidenCoreTable(BmpHeaders& headers) {
  if (!headers.Core) return;
  // From the last entry back, so no triple is overwritten before it is moved.
  uint8_t* table = reinterpret_cast<uint8_t*>(headers.Block->Colors());
  for (uint32_t i = headers.ColorCount; i-- > 0;) {
    const RGBQUAD quad{table[i * 3], table[i * 3 + 1], table[i * 3 + 2], 0};
    std::memcpy(table + i * sizeof(RGBQUAD), &quad, sizeof quad);
  }
}

}  // namespace picvert
