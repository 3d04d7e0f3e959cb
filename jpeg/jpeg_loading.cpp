// Filling a JPEG image from JPEG data, its stored-property form, handing the
// picture to a bitmap, the equality test, the display palette and the setters.
#include <cstring>
#include <limits>
#include <memory>

#include "graphics/bitmap.h"
#include "jpeg/codec_context.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/stream_source.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

void TJPEGImage::ReadJpegStream(TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  LoadJpegData(stream, size < 0 ? 0 : size);
}

void TJPEGImage::ReadDataProperty(TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  // A negative length can only come from damaged data.
  if (length < 0) throw EReadError();
  LoadJpegData(stream, length);
}

void TJPEGImage::WriteDataProperty(TStream& stream) {
  const int64_t size = holder_->Data != nullptr ? holder_->Data->Size() : 0;
  if (size > std::numeric_limits<int32_t>::max()) throw EWriteError();  // the form's length can't say it
  const auto length = static_cast<uint32_t>(size);
  const uint8_t bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  stream.WriteBuffer(bytes, 4);
  if (size > 0) stream.WriteBuffer(holder_->Data->Memory(), size);
}

void TJPEGImage::LoadJpegData(TStream& stream, int64_t size) {
  // The new holder is filled before it goes in: a stream that runs short
  // leaves this image with the picture it had, not with a zero-padded file.
  if (size > stream.Size() - stream.Position()) throw EReadError();
  TSharedRef<TJPEGData> fresh = MakeSharedImage<TJPEGData>();
  fresh->Data = std::make_unique<TMemoryStream>();
  fresh->Data->SetSize(size);
  stream.ReadBuffer(fresh->Data->Memory(), size);
  fresh->Data->SetPosition(0);

  holder_ = std::move(fresh);
  ReplaceBitmap(nullptr);

  if (size > 0) {
    // An invalid header raises here; the bytes stay in the holder.
    TJPEGDecompressContext context(nullptr);
    j_decompress_ptr cinfo = context.Codec();
    TMemoryStream* data = holder_->Data.get();
    bool multipleScans = false;
    context.Run([&] {
      InstallStreamSource(cinfo, data);
      jpeg_read_header(cinfo, TRUE);
      multipleScans = jpeg_has_multiple_scans(cinfo) != FALSE;
    });
    holder_->Width = static_cast<int32_t>(cinfo->image_width);
    holder_->Height = static_cast<int32_t>(cinfo->image_height);
    holder_->Grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    progressiveEncoding_ = multipleScans;
  }
  PaletteModified = true;
  Changed(this);
}

void TJPEGImage::CopyInto(TGraphic* dest) {
  auto* bitmap = dynamic_cast<TBitmap*>(dest);
  if (bitmap == nullptr) {
    TGraphic::CopyInto(dest);
    return;
  }
  bitmap->CopyFrom(&DecodedBitmap());
}

bool TJPEGImage::Equals(TGraphic* other) {
  auto* jpeg = dynamic_cast<TJPEGImage*>(other);
  if (jpeg == nullptr) return false;
  if (holder_->Data != nullptr && jpeg->holder_->Data != nullptr) return TGraphic::Equals(other);
  return holder_ == jpeg->holder_;
}

HPALETTE TJPEGImage::Palette() {
  if (bitmap_ != nullptr) return bitmap_->Palette();
  if (tempPalette_ != nullptr) return tempPalette_.get();
  if (pixelFormat_ == jf8Bit) return nullptr;
  if (ScreenBitsPerPixel() * ScreenPlanes() <= 8) tempPalette_.reset(CreateHalftonePalette());
  return tempPalette_.get();
}

void TJPEGImage::SetPalette(HPALETTE palette) {
  if (palette == tempPalette_.get()) return;
  bool bitmapFreed = false;
  if (bitmap_ != nullptr) {
    if (bitmap_->Palette() == palette) {
      // The bitmap owns that handle: keep a copy of our own, or both would delete it.
      palette = CopyPalette(palette);
    } else if (holder_->Data != nullptr && holder_->Data->Size() > 0) {
      // Decoded again onto the new palette on demand. A bitmap with no data
      // behind it stays: dropping it would lose the picture.
      ReplaceBitmap(nullptr);
      bitmapFreed = true;
    }
  }
  tempPalette_.reset(palette);
  if (bitmapFreed) {
    PaletteModified = true;
    Changed(this);
  }
}

void TJPEGImage::DropDecodedBitmap() {
  if (bitmap_ == nullptr || holder_->Data == nullptr || holder_->Data->Size() == 0) return;
  ReplaceBitmap(nullptr);
}

void TJPEGImage::SetScale(TJPEGScale value) {
  if (value > jsEighth) value = jsEighth;
  if (value == scale_) return;
  scale_ = value;
  DropDecodedBitmap();
}

void TJPEGImage::SetGrayscale(bool value) {
  if (value == grayscale_) return;
  grayscale_ = value;
  DropDecodedBitmap();
}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat value) {
  if (value == pixelFormat_) return;
  pixelFormat_ = value;
  DropDecodedBitmap();
}

void TJPEGImage::SetPerformance(TJPEGPerformance value) {
  if (value == performance_) return;
  performance_ = value;
  DropDecodedBitmap();
}

void TJPEGImage::SetSmoothing(bool value) {
  if (value == smoothing_) return;
  smoothing_ = value;
  DropDecodedBitmap();
}

void TJPEGImage::SetProgressiveDisplay(bool value) {
  if (value == progressiveDisplay_) return;
  progressiveDisplay_ = value;
  DropDecodedBitmap();
}

}  // namespace picvert
