#include "graphics/bmp/bmp_reader.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "graphics/bmp/bmp_headers.h"
#include "graphics/bmp/bmp_pixels.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

// Deletes an image or palette unless it was handed on.
struct ImageOwner {
  HBITMAP Handle = nullptr;
  ~ImageOwner() {
    if (Handle != nullptr) DeleteObject(Handle);
  }
};

struct PaletteOwner {
  HPALETTE Handle = nullptr;
  ~PaletteOwner() {
    if (Handle != nullptr && Handle != StandardPalette16()) DeleteObject(Handle);
  }
};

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

// The store, or the device image made to show it with its profile and transparency.
HBITMAP FinishStore(HBITMAP store, const ColorProfile* profile) {
  SetLastError(0);
  HBITMAP finished = FinishPixelStore(store, profile);
  if (finished != nullptr) return finished;
  if (GetLastError() != 0) RaiseRefusal();
  return store;
}

}  // namespace

void BmpReader::Read() {
  const int64_t start = stream_.Position();
  const int64_t total = stream_.Size() - start;
  if (total == 0) {
    bitmap_.InstallImage(nullptr, nullptr, DIBSECTION{}, false, nullptr);
    return;
  }

  BmpSource source(stream_, total);
  BmpHeaders headers;
  ReadFileHeader(source, headers);
  ReadHeader(source, headers);
  BITMAPINFOHEADER& info = headers.Block->Info();
  const bool compressed = !headers.Core && !IsUncompressed(info);

  // A compressed image keeps the whole file beside it, and is read from that copy.
  std::unique_ptr<TMemoryStream> savedFile;
  if (compressed) {
    savedFile = std::make_unique<TMemoryStream>();
    savedFile->WriteBuffer(&headers.File, sizeof headers.File);
    savedFile->WriteBuffer(&headers.StatedSize, sizeof headers.StatedSize);
    savedFile->WriteBuffer(headers.Block->Bytes() + 4, headers.StatedSize - 4);
    // The rest of the file goes straight into the copy: no buffer between.
    const int64_t at = savedFile->Size(), rest = source.Remaining();
    if (rest > 0) {
      savedFile->SetSize(at + rest);
      stream_.ReadBuffer(savedFile->Memory() + at, rest);
    }
    savedFile->SetPosition(source.Consumed());
    source.SwitchTo(*savedFile);
  }

  if (info.biPlanes != 1) throw EInvalidGraphic(SInvalidBitmap);
  ReadMasks(source, headers);
  ReadColorTable(source, headers);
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
  if (!compressed && pixelBytes < FirstRowBytes(info)) throw EInvalidGraphic(SInvalidBitmap);
  WidenCoreTable(headers);

  ImageOwner image;
  PaletteOwner palette;
  const RGBQUAD* colors = headers.Block->Colors();
  if (compressed) {
    // The saved file holds the whole file, the profile included.
    const ColorProfile profile = EmbeddedProfileIn(*headers.Block, *savedFile);
    image.Handle = DecodeDeviceImage(source, *savedFile, *headers.Block, pixelBytes, profile);
    palette.Handle = PaletteFromColorTable(colors, headers.ColorCount);
  } else {
    image.Handle = LoadPixelStore(source, *headers.Block, pixelBytes);
    const std::vector<uint8_t> profileBytes = EmbeddedProfileFrom(*headers.Block, stream_, start, total);
    const ColorProfile profile{profileBytes.data(), profileBytes.size(), ProfileIntent(*headers.Block)};
    ImageOwner store{image.Handle};
    image.Handle = nullptr;
    image.Handle = FinishStore(store.Handle, profileBytes.empty() ? nullptr : &profile);
    if (image.Handle == store.Handle) store.Handle = nullptr;
    // Indexed stores get their palette from their own table on first request.
    if (info.biBitCount > 8) palette.Handle = PaletteFromColorTable(colors, headers.ColorCount);
  }

  DIBSECTION section{};
  GetObject(image.Handle, sizeof section, &section);
  section.dsBmih.biXPelsPerMeter = info.biXPelsPerMeter;
  section.dsBmih.biYPelsPerMeter = info.biYPelsPerMeter;
  section.dsBmih.biClrUsed = headers.ColorCount;
  section.dsBmih.biClrImportant = info.biClrImportant;

  bitmap_.InstallImage(image.Handle, palette.Handle, section, headers.Core, savedFile.get());
  image.Handle = nullptr;
  palette.Handle = nullptr;
  savedFile.release();

  bitmap_.PaletteModified = bitmap_.Palette() != nullptr;
  bitmap_.NotifyChanged();
}

void TBitmap::ReadBmpStream(TStream& stream) { BmpReader(*this, stream).Read(); }

}  // namespace picvert
