#include "graphics/bmp/bmp_headers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

constexpr uint16_t kSignature = 0x4D42;  // "BM"
constexpr uint32_t kMaxColors = 256;
// No real profile comes near this; a larger stated one is taken as damage.
constexpr int64_t kLargestProfile = 64 << 20;

uint32_t DefaultColorCount(uint16_t bitCount) {
  // Indexed formats without a stated count carry a full table (2-bit ones too).
  return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0;
}

// More than any file holds; small enough that sums with file offsets can't overflow.
constexpr int64_t kPastAnyFile = int64_t{1} << 60;

// The bytes of pixel data the header calls for, or -1 when it can't say
// (compressed data without a stated size). Uncompressed rows need no padding
// after the last one: writers are known that leave it out. Not yet checked,
// the sizes and bit count can state more bytes than 64 bits count: that is
// past any file.
int64_t PixelBytesNeeded(const BitmapDescriptor& layout) {
  const int64_t rows = layout.Rows < 0 ? int64_t{1} << 31 : layout.Rows;  // a height of -2^31 counts 2^31 rows
  const int64_t stride = StrideOf64(layout.Width < 0 ? 0 : layout.Width, layout.BitCount);
  const int64_t rowBytes = stride != 0 && rows > kPastAnyFile / stride
                               ? kPastAnyFile
                               : rows == 0 ? 0 : stride * (rows - 1) + FirstRowBytes(layout);
  const int64_t stated = layout.StatedImageSize;
  if (layout.Uncompressed()) return stated != 0 ? std::min<int64_t>(stated, rowBytes) : rowBytes;
  return stated != 0 ? stated : -1;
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

uint32_t BmpHeaderBlock::FieldAt(uint32_t offset) const {
  if (offset + 4 > headerSize_) return 0;
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(words_.get()) + offset, 4);
  return v;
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
  headers.Core = size == kCoreHeaderSize;
  if (headers.Core) {
    BITMAPCOREHEADER core{};
    uint8_t fields[sizeof core - sizeof core.bcSize];
    source.ReadExactly(fields, sizeof fields);
    std::memcpy(reinterpret_cast<uint8_t*>(&core) + sizeof core.bcSize, fields, sizeof fields);
    headers.Block = std::make_unique<BmpHeaderBlock>(kInfoHeaderSize);
    BITMAPINFOHEADER& info = headers.Block->Info();
    // Zero-extended: a core image is never top-down, whatever its height.
    info.biWidth = core.bcWidth;
    info.biHeight = core.bcHeight;
    info.biPlanes = core.bcPlanes;
    info.biBitCount = core.bcBitCount;
  } else {
    // An OS/2 2.x header may stop after any field from the bit count on; the
    // header must fit in what follows.
    if (size < kShortestOs2HeaderSize || int64_t{size} - 4 > source.Remaining()) throw EReadError();
    headers.ShortOs2 = size < kInfoHeaderSize;
    headers.Block = std::make_unique<BmpHeaderBlock>(std::max(size, kInfoHeaderSize));
    source.ReadExactly(headers.Block->Bytes() + 4, size - 4);
    // OS/2 has no bit fields: compression 3 is its Huffman 1D, at 1 bit.
    const BITMAPINFOHEADER& info = headers.Block->Info();
    if (headers.ShortOs2 && (info.biCompression > BCA_RLE24 || (info.biCompression == BCA_HUFFMAN1D && info.biBitCount != 1)))
      throw EReadError();
  }
  headers.Block->Info().biSize = headers.Block->HeaderSize();
  headers.Layout = DescribeBitmap(headers.Block->Info());
}

void ReadMasks(BmpSource& source, BmpHeaders& headers) {
  source.ReadExactly(headers.Block->Bytes() + kMasksAt, headers.Layout.MaskBytesAfterHeader);
}

void ReadColorTable(BmpSource& source, BmpHeaders& headers) {
  BITMAPINFOHEADER& info = headers.Block->Info();
  if (info.biClrUsed > INT32_MAX) throw EInvalidGraphic(SInvalidBitmap);
  const int64_t entrySize = headers.Core ? sizeof(RGBTRIPLE) : sizeof(RGBQUAD);
  int64_t count = info.biClrUsed != 0 ? info.biClrUsed : DefaultColorCount(info.biBitCount);

  // A plausible bfOffBits says where the pixels start; a gap before them is
  // skipped, but only when the pixels still fit after it: an offset that
  // leaves too few bytes is wrong, and the pixels follow the table. Writers
  // are known that give an offset right after the header, so an offset that
  // would cut the table cuts it only when it is the only reading that leaves
  // room for the pixels: pixels after the whole table win.
  const int64_t tableStart = source.Consumed();
  const int64_t offset = headers.File.bfOffBits;
  const int64_t pixels = PixelBytesNeeded(headers.Layout);
  const bool offsetPlausible = offset >= tableStart && offset <= source.Total();
  const bool offsetFits = pixels < 0 || offset + pixels <= source.Total();
  if (offsetPlausible && offset < tableStart + count * entrySize) {
    const bool wholeTableFits = pixels >= 0 && tableStart + count * entrySize + pixels <= source.Total();
    if (!wholeTableFits && offsetFits) count = (offset - tableStart) / entrySize;
  }
  const bool skipToOffset = offsetPlausible && offsetFits && offset >= tableStart + count * entrySize;

  if (count * entrySize > source.Remaining()) throw EReadError();
  const int64_t kept = std::min<int64_t>(count, kMaxColors);
  source.ReadExactly(headers.Colors(), kept * entrySize);
  source.Skip((count - kept) * entrySize);  // entries past 256 are read and dropped
  headers.ColorCount = static_cast<uint32_t>(kept);
  info.biClrUsed = headers.ColorCount;

  if (skipToOffset) source.Skip(offset - source.Consumed());
}

bool EmbeddedProfilePlace(BmpHeaderBlock& block, int64_t fileSize, int64_t& offset, int64_t& size) {
  if (block.HeaderSize() < kV5HeaderSize || block.FieldAt(offsetof(BITMAPV5HEADER, bV5CSType)) != PROFILE_EMBEDDED)
    return false;
  offset = int64_t{sizeof(BITMAPFILEHEADER)} + block.FieldAt(offsetof(BITMAPV5HEADER, bV5ProfileData));
  size = block.FieldAt(offsetof(BITMAPV5HEADER, bV5ProfileSize));
  return size > 0 && size <= kLargestProfile && offset + size <= fileSize;
}

void WidenCoreTable(BmpHeaders& headers) {
  if (!headers.Core) return;
  // From the last entry back, so no triple is overwritten before it is moved.
  uint8_t* table = reinterpret_cast<uint8_t*>(headers.Colors());
  for (uint32_t i = headers.ColorCount; i-- > 0;) {
    const RGBQUAD quad{table[i * 3], table[i * 3 + 1], table[i * 3 + 2], 0};
    std::memcpy(table + i * sizeof(RGBQUAD), &quad, sizeof quad);
  }
}

bool PeekBitmapDescriptor(TStream& stream, BitmapDescriptor& layout) {
  const int64_t start = stream.Position();
  bool read = false;
  try {
    BmpSource source(stream, stream.Size() - start);
    BmpHeaders headers;
    ReadFileHeader(source, headers);
    ReadHeader(source, headers);
    layout = headers.Layout;
    read = true;
  } catch (const Exception&) {
    // Not a header the reader takes: its own read will say why.
  }
  stream.SetPosition(start);
  return read;
}

}  // namespace picvert
