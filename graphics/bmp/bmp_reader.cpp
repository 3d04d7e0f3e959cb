#include "graphics/bmp/bmp_reader.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "graphics/bmp/bmp_headers.h"
#include "graphics/bmp/bmp_pixels.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

uint32_t ComputedImageSize(const BITMAPINFOHEADER& info) {
  // As the format computes it, in 32 bits; the pixel services refuse the sizes that wrap.
  const uint32_t stride = static_cast<uint32_t>(BytesPerScanline(info.biWidth, info.biBitCount));
  const int64_t height = info.biHeight;
  return stride * static_cast<uint32_t>(height < 0 ? -height : height);
}

uint32_t ProfileIntent(BmpHeaderBlock& block) { return block.FieldAt(offsetof(BITMAPV5HEADER, bV5Intent)); }

ColorProfile EmbeddedProfileIn(BmpHeaderBlock& block, TMemoryStream& savedFile) {
  int64_t offset = 0, size = 0;
  if (!EmbeddedProfilePlace(block, savedFile.Size(), offset, size)) return {};
  return ColorProfile{savedFile.Memory() + offset, static_cast<size_t>(size), ProfileIntent(block)};
}

// The embedded profile's bytes, read from where they lie in the stream; the
// stream's position is left where it was.
std::vector<uint8_t> EmbeddedProfileFrom(BmpHeaderBlock& block, TStream& stream, int64_t start, int64_t total) {
  int64_t offset = 0, size = 0;
  if (!EmbeddedProfilePlace(block, total, offset, size)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int64_t position = stream.Position();
  stream.SetPosition(start + offset);
  const bool whole = stream.Read(bytes.data(), size) == size;
  stream.SetPosition(position);
  if (!whole) bytes.clear();
  return bytes;
}

PayloadSource PayloadOf(BmpHeaders& headers, const uint8_t* data, size_t size, EmbeddedJpegDecoder jpeg) {
  PayloadSource payload;
  payload.Block = headers.Block->Bytes();
  payload.Layout = headers.Layout;
  payload.Colors = headers.Colors();
  // Indices past the table, or past what the bit count reaches, show black.
  const uint16_t bits = headers.Layout.BitCount;
  if (IsIndexedBitCount(bits)) {
    const uint32_t most = 1u << bits;
    payload.ColorCount = headers.ColorCount == 0 || headers.ColorCount > most ? most : headers.ColorCount;
  }
  payload.Data = data;
  payload.Size = size;
  payload.Jpeg = jpeg;
  return payload;
}

HBITMAP Decoded(HBITMAP image) {
  if (image == nullptr) RaiseRefusal();
  return image;
}

// The device image decoded from the next pixelBytes bytes of the saved file,
// which the source reads from.
HBITMAP DecodeDeviceImage(BmpSource& source, TMemoryStream& savedFile, BmpHeaders& headers, uint32_t pixelBytes,
                          const ColorProfile* profile, EmbeddedJpegDecoder jpeg) {
  // The saved file already holds the data: decode them where they lie.
  const int64_t at = savedFile.Position();
  if (pixelBytes > savedFile.Size() - at) throw EReadError();
  source.Skip(pixelBytes);
  SetLastError(0);
  return Decoded(DecodePayload(PayloadOf(headers, savedFile.Memory() + at, pixelBytes, jpeg), profile));
}

// The device image decoded from the next pixelBytes bytes of the source, with
// no copy of the file kept: run-length data are decoded as they are read, in
// pieces; the rarer encodings from all their data at once.
HBITMAP DecodeDeviceImage(BmpSource& source, BmpHeaders& headers, uint32_t pixelBytes, const ColorProfile* profile,
                          EmbeddedJpegDecoder jpeg) {
  const bool rle = headers.Layout.Encoding == PixelEncoding::Rle8 || headers.Layout.Encoding == PixelEncoding::Rle4;
  SetLastError(0);
  if (rle && profile == nullptr) {
    return Decoded(CreateDIBitmap(headers.Block->InfoBlock(), pixelBytes,
                                  [&](uint8_t* buffer, size_t size) { source.ReadExactly(buffer, size); }));
  }
  std::vector<uint8_t> data(pixelBytes);
  source.ReadExactly(data.data(), pixelBytes);
  SetLastError(0);
  return Decoded(DecodePayload(PayloadOf(headers, data.data(), pixelBytes, jpeg), profile));
}

// The copy of the whole file that a compressed image keeps: the headers as
// read, then the rest of the file, which the source reads on from.
std::unique_ptr<TMemoryStream> SaveFile(TStream& stream, BmpSource& source, BmpHeaders& headers) {
  auto savedFile = std::make_unique<TMemoryStream>();
  savedFile->WriteBuffer(&headers.File, sizeof headers.File);
  savedFile->WriteBuffer(&headers.StatedSize, sizeof headers.StatedSize);
  savedFile->WriteBuffer(headers.Block->Bytes() + 4, headers.StatedSize - 4);
  // The rest of the file goes straight into the copy: no buffer between.
  const int64_t at = savedFile->Size(), rest = source.Remaining();
  if (rest > 0) {
    savedFile->SetSize(at + rest);
    stream.ReadBuffer(savedFile->Memory() + at, rest);
  }
  savedFile->SetPosition(source.Consumed());
  source.SwitchTo(*savedFile);
  return savedFile;
}

// P: the pixel bytes to read, the smaller of what is left and the image size
// (stated, or else computed and written into the header).
uint32_t PixelBytes(BmpSource& source, BmpHeaders& headers, bool compressed) {
  BITMAPINFOHEADER& info = headers.Block->Info();
  const bool sizeStated = info.biSizeImage != 0;
  if (!sizeStated) info.biSizeImage = ComputedImageSize(info);
  // A budget below zero can't arise: every part before the pixels was read whole.
  const uint64_t budget = static_cast<uint64_t>(source.Remaining());
  // The computed size measures uncompressed rows; run-length data may be longer,
  // so without a stated size they run to the end of the file.
  const uint64_t limit = compressed && !sizeStated ? budget : info.biSizeImage;
  const uint32_t pixelBytes = static_cast<uint32_t>(std::min<uint64_t>({budget, limit, UINT32_MAX}));
  // Rows past a cut read as black, but without one whole row there is no
  // picture, only a claim of one (and a large claim costs a large store).
  if (!compressed && pixelBytes < FirstRowBytes(headers.Layout)) throw EInvalidGraphic(SInvalidBitmap);
  return pixelBytes;
}

}  // namespace

void BmpReader::Read() {
  start_ = stream_.Position();
  total_ = stream_.Size() - start_;
  if (total_ == 0) {
    bitmap_.InstallImage(nullptr, nullptr, DIBSECTION{}, false, nullptr);
    return;
  }

  BmpSource source(stream_, total_);
  BmpHeaders headers;
  ReadFileHeader(source, headers);
  ReadHeader(source, headers);
  const bool compressed = !headers.Core && !headers.Layout.Uncompressed();
  // A compressed image keeps the whole file beside it, and is read from that
  // copy, unless the bitmap's reader will never write it back.
  std::unique_ptr<TMemoryStream> savedFile;
  if (compressed && bitmap_.KeepCompressedFile) savedFile = SaveFile(stream_, source, headers);

  if (headers.Block->Info().biPlanes != 1) throw EInvalidGraphic(SInvalidBitmap);
  ReadMasks(source, headers);
  ReadColorTable(source, headers);
  const uint32_t pixelBytes = PixelBytes(source, headers, compressed);
  WidenCoreTable(headers);

  TImageHandle image =
      compressed ? ReadDeviceImage(source, headers, pixelBytes, savedFile.get()) : ReadPixelStore(source, headers, pixelBytes);
  // Indexed stores get their palette from their own table on first request.
  TBitmapPalette palette;
  if (compressed || headers.Layout.BitCount > 8)
    palette.reset(PaletteFromColorTable(headers.Colors(), headers.ColorCount));
  Install(std::move(image), std::move(palette), headers, std::move(savedFile));
}

TImageHandle BmpReader::ReadDeviceImage(BmpSource& source, BmpHeaders& headers, uint32_t pixelBytes,
                                   TMemoryStream* savedFile) {
  // The saved file holds the whole file, the profile included; without it the
  // profile is read from where it lies in the stream.
  const std::vector<uint8_t> profileBytes =
      savedFile ? std::vector<uint8_t>() : EmbeddedProfileFrom(*headers.Block, stream_, start_, total_);
  const ColorProfile profile = savedFile ? EmbeddedProfileIn(*headers.Block, *savedFile)
                                         : ColorProfile{profileBytes.data(), profileBytes.size(),
                                                        ProfileIntent(*headers.Block)};
  const ColorProfile* given = profile.Data != nullptr && profile.Size > 0 ? &profile : nullptr;
  if (savedFile)
    return TImageHandle(DecodeDeviceImage(source, *savedFile, headers, pixelBytes, given, bitmap_.EmbeddedJpeg));
  return TImageHandle(DecodeDeviceImage(source, headers, pixelBytes, given, bitmap_.EmbeddedJpeg));
}

TImageHandle BmpReader::ReadPixelStore(BmpSource& source, BmpHeaders& headers, uint32_t pixelBytes) {
  TImageHandle store(LoadPixelStore(source, *headers.Block, pixelBytes));
  const std::vector<uint8_t> profileBytes = EmbeddedProfileFrom(*headers.Block, stream_, start_, total_);
  const ColorProfile profile{profileBytes.data(), profileBytes.size(), ProfileIntent(*headers.Block)};
  return FinishStore(std::move(store), headers.Layout, headers.Block->Bytes(),
                     profileBytes.empty() ? nullptr : &profile);
}

void BmpReader::Install(TImageHandle image, TBitmapPalette palette, BmpHeaders& headers,
                        std::unique_ptr<TMemoryStream> savedFile) {
  const BITMAPINFOHEADER& info = headers.Block->Info();
  DIBSECTION section{};
  GetObject(image.get(), sizeof section, &section);
  section.dsBmih.biXPelsPerMeter = info.biXPelsPerMeter;
  section.dsBmih.biYPelsPerMeter = info.biYPelsPerMeter;
  section.dsBmih.biClrUsed = headers.ColorCount;
  section.dsBmih.biClrImportant = info.biClrImportant;

  bitmap_.InstallImage(std::move(image), std::move(palette), section, headers.Core, std::move(savedFile));
  bitmap_.PaletteModified = bitmap_.Palette() != nullptr;
  bitmap_.NotifyChanged();
}

void TBitmap::ReadBmpStream(TStream& stream) { BmpReader(*this, stream).Read(); }

}  // namespace picvert
