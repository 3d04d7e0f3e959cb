#pragma once
// The JPEG image: a picture held as pixels (a TBitmap), as the bytes of a JPEG
// file in a holder shared between images, or both. Each form is made from the
// other only when needed: the bytes on the first save.
#include <cstdint>
#include <string>

#include "platform/graphic.h"
#include "platform/pixel_services.h"

namespace picvert {

class TBitmap;
class TMemoryStream;
class TStream;

enum TJPEGPixelFormat : uint8_t { jf24Bit, jf8Bit };
enum TJPEGPerformance : uint8_t { jpBestQuality, jpBestSpeed };
enum TJPEGScale : uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };

// The settings every new image starts with. Only the unit's start-up writes
// here (the pixel format); tests may change it around a construction.
struct TJPEGDefaults {
  uint8_t CompressionQuality = 90;
  bool Grayscale = false;
  TJPEGPerformance Performance = jpBestQuality;
  TJPEGPixelFormat PixelFormat = jf24Bit;
  bool ProgressiveDisplay = false;
  bool ProgressiveEncoding = false;
  TJPEGScale Scale = jsFullSize;
  bool Smoothing = true;
};
extern TJPEGDefaults JPEGDefaults;

// The compressed form, shared by reference count between images.
class TJPEGData : public TSharedImage {
public:
  TJPEGData() = default;
  TJPEGData(const TJPEGData&) = delete;
  TJPEGData& operator=(const TJPEGData&) = delete;

  TMemoryStream* Data = nullptr;  // the whole JPEG file; none until compressed or loaded
  int32_t Height = 0;
  int32_t Width = 0;
  bool Grayscale = false;

protected:
  ~TJPEGData() override;  // frees Data; only Release destroys a holder
  void FreeHandle() override {}
};

class TJPEGImage : public TGraphic {
public:
  TJPEGImage();
  ~TJPEGImage() override;

  static const TGraphicClass ClassInfo;
  const TGraphicClass& ClassType() const override { return ClassInfo; }

  // Another TJPEGImage: share its holder (and its bitmap's pixels). A TBitmap:
  // share its pixels, with no compressed data yet. Never fires OnChange.
  void CopyFrom(TGraphic* source) override;
  void Changed(TGraphic* sender) override;
  bool Empty() const override;
  int32_t Width() const override;
  int32_t Height() const override;
  // The size of a JPEG image is fixed by its picture: both always raise.
  void SetWidth(int32_t value) override;
  void SetHeight(int32_t value) override;

  // Opens the file without emptying it, compresses if needed, and only then
  // replaces the file's content with the JPEG bytes in one write. A failure
  // leaves an existing file as it was and removes a file it made.
  void SaveToJpegFile(const std::string& fileName);
  // Compresses if the holder has no data yet, then writes all of it.
  void WriteJpegStream(TStream& stream);
  // Fills the current holder's data from the bitmap (see jpeg_encoder.cpp).
  void EncodeBitmap();

  void SaveToFile(const std::string& fileName) override { SaveToJpegFile(fileName); }
  void SaveToStream(TStream& stream) override { WriteJpegStream(stream); }
  // Reading JPEG data is not built yet: it refuses rather than pretend.
  void LoadFromStream(TStream& stream) override;

  // The settings, fixed at construction from JPEGDefaults.
  uint8_t CompressionQuality() const { return compressionQuality_; }
  bool Grayscale() const { return grayscale_; }
  TJPEGPerformance Performance() const { return performance_; }
  TJPEGPixelFormat PixelFormat() const { return pixelFormat_; }
  bool ProgressiveDisplay() const { return progressiveDisplay_; }
  bool ProgressiveEncoding() const { return progressiveEncoding_; }
  TJPEGScale Scale() const { return scale_; }
  bool Smoothing() const { return smoothing_; }

  // Read-only views for callers that inspect the two forms.
  const TJPEGData& Image() const { return *holder_; }
  const TBitmap* Bitmap() const { return bitmap_; }

private:
  friend struct JpegProgressAccess;

  // Puts a new, empty holder in place of the current one.
  void NewImage();
  // The compression proper; the caller undoes its traces on failure.
  void Compress(TJPEGData& holder);

  TJPEGData* holder_;
  TBitmap* bitmap_ = nullptr;
  int32_t scaledWidth_ = 0;
  int32_t scaledHeight_ = 0;
  HPALETTE tempPalette_ = nullptr;
  bool smoothing_;
  bool grayscale_;
  TJPEGPixelFormat pixelFormat_;
  uint8_t compressionQuality_;
  bool progressiveDisplay_;
  bool progressiveEncoding_;
  TJPEGPerformance performance_;
  TJPEGScale scale_;
  bool needsRecalculation_ = false;
};

// The unit's start-up (default pixel format from the screen's depth; "jpeg"
// and "jpg" registered with the picture container) and shut-down. Start-up
// twice without a shut-down between registers once.
void InitializeJpegUnit();
void FinalizeJpegUnit();

}  // namespace picvert
