#include "jpeg/jpeg_image.h"

#include <memory>

#include "graphics/bitmap.h"
#include "platform/system/atomic_file.h"
#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/streams.h"

namespace picvert {

TJPEGDefaults JPEGDefaults;

const TGraphicClass TJPEGImage::ClassInfo{"TJPEGImage", &TGraphic::ClassInfo,
                                          []() -> std::unique_ptr<TGraphic> { return std::make_unique<TJPEGImage>(); }};

TJPEGData::~TJPEGData() = default;

TJPEGImage::TJPEGImage()
    : holder_(MakeSharedImage<TJPEGData>()),
      smoothing_(JPEGDefaults.Smoothing),
      grayscale_(JPEGDefaults.Grayscale),
      pixelFormat_(JPEGDefaults.PixelFormat),
      compressionQuality_(JPEGDefaults.CompressionQuality),
      progressiveDisplay_(JPEGDefaults.ProgressiveDisplay),
      progressiveEncoding_(JPEGDefaults.ProgressiveEncoding),
      performance_(JPEGDefaults.Performance),
      scale_(JPEGDefaults.Scale) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::ReplaceBitmap(std::unique_ptr<TBitmap> bitmap) {
  bitmap_ = std::move(bitmap);
  ++bitmapGeneration_;
}

void TJPEGImage::NewImage() { holder_ = MakeSharedImage<TJPEGData>(); }

void TJPEGImage::CopyFrom(TGraphic* source) {
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    // Make the new bitmap first, so a failure leaves this image as it was.
    std::unique_ptr<TBitmap> bitmap;
    if (jpeg->bitmap_ != nullptr) {
      bitmap = std::make_unique<TBitmap>();
      bitmap->CopyFrom(jpeg->bitmap_.get());
    }
    holder_ = jpeg->holder_;
    // A source without pixels drops ours too: a held bitmap must show the holder's picture.
    ReplaceBitmap(std::move(bitmap));
    return;
  }
  if (auto* bmp = dynamic_cast<TBitmap*>(source)) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->CopyFrom(bmp);
    NewImage();
    ReplaceBitmap(std::move(bitmap));
    return;
  }
  TGraphic::CopyFrom(source);
}

void TJPEGImage::Changed(TGraphic* sender) { TGraphic::Changed(sender); }

bool TJPEGImage::Empty() const {
  return holder_->Data == nullptr && (bitmap_ == nullptr || bitmap_->Empty());
}

int32_t TJPEGImage::Width() const { return bitmap_ != nullptr ? bitmap_->Width() : holder_->Width; }
int32_t TJPEGImage::Height() const { return bitmap_ != nullptr ? bitmap_->Height() : holder_->Height; }

void TJPEGImage::SetWidth(int32_t) { throw EInvalidGraphicOperation(SChangeJPGSize); }
void TJPEGImage::SetHeight(int32_t) { throw EInvalidGraphicOperation(SChangeJPGSize); }

void TJPEGImage::WriteJpegStream(TStream& stream) {
  if (holder_->Compressing) throw EInvalidGraphicOperation(SNestedJpegCompression);
  if (holder_->Data == nullptr) EncodeBitmap();
  // A cancelled compression leaves no data: nothing to write.
  if (TMemoryStream* data = holder_->Data.get()) stream.WriteBuffer(data->Memory(), data->Size());
}

void TJPEGImage::SaveToJpegFile(const std::string& fileName) {
  const auto [folderPath, name] = TFolderHandle::Split(fileName);
  SaveToJpegFile(TFolderHandle(folderPath), name);
}

void TJPEGImage::SaveToJpegFile(const TFolderHandle& folder, const std::string& name) {
  // Refused before the file is touched: its old content must survive.
  if (holder_->Compressing) throw EInvalidGraphicOperation(SNestedJpegCompression);
  // Made first, so an output that can't be written stops us before compressing;
  // the output name keeps the old file until the whole new one is there.
  TAtomicFileStream file(folder, name);
  if (holder_->Data == nullptr) EncodeBitmap();
  if (holder_->Data == nullptr) return;  // cancelled: nothing is written
  WriteJpegStream(file);
  file.Commit();
}

void TJPEGImage::CompressToJpegFile(const std::string& fileName) {
  const auto [folderPath, name] = TFolderHandle::Split(fileName);
  CompressToJpegFile(TFolderHandle(folderPath), name);
}

void TJPEGImage::CompressToJpegFile(const TFolderHandle& folder, const std::string& name) {
  if (holder_->Compressing) throw EInvalidGraphicOperation(SNestedJpegCompression);
  if (holder_->Data != nullptr) {
    SaveToJpegFile(folder, name);
    return;
  }
  TAtomicFileStream file(folder, name);
  if (!EncodeBitmapInto(&file)) return;  // cancelled: nothing is written
  file.Commit();
}

void InitializeJpegUnit() {
  JPEGDefaults.PixelFormat = ScreenBitsPerPixel() * ScreenPlanes() <= 8 ? jf8Bit : jf24Bit;
  if (TPicture::GraphicClassForExtension("jpeg") == &TJPEGImage::ClassInfo) return;
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", TJPEGImage::ClassInfo);
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", TJPEGImage::ClassInfo);
}

void FinalizeJpegUnit() {
  TPicture::UnregisterGraphicClass(TJPEGImage::ClassInfo);
}

}  // namespace picvert
