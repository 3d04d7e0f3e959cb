#pragma once
// The JPEG image: a picture held as pixels (a TBitmap), as the bytes of a JPEG
// file in a holder shared between images, or both. Each form is made from the
// other only when needed: the bytes on the first save.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pixels/pixel_handles.h"
#include "platform/system/graphic.h"

namespace picvert {

class TBitmap;
class TFolderHandle;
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

inline constexpr const char* SNestedJpegCompression =
    "Cannot save or compress a JPEG image while it is being compressed";

// The compressed form, shared by reference count between images.
class TJPEGData : public TSharedImage {
public:
  TJPEGData() = default;
  TJPEGData(const TJPEGData&) = delete;
  TJPEGData& operator=(const TJPEGData&) = delete;

  std::unique_ptr<TMemoryStream> Data;  // the whole JPEG file; none until compressed or loaded
  int32_t Height = 0;
  int32_t Width = 0;
  bool Grayscale = false;
  // Set while a compression fills Data: the bytes are incomplete, and a
  // second compression would free them under the first one's destination.
  bool Compressing = false;

protected:
  ~TJPEGData() override;  // frees Data; only the last reference destroys a holder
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

  // Compresses if needed, then puts the JPEG bytes under the file name whole
  // (TAtomicFileStream): a failure leaves an existing file as it was and
  // makes none, except during the rewrite in place of an output in a folder
  // that takes no new file.
  void SaveToJpegFile(const std::string& fileName);
  // The same, for the file name in folder (which messages show as folder.PathOf(name)).
  void SaveToJpegFile(const TFolderHandle& folder, const std::string& name);
  // The same file as SaveToJpegFile, but when the holder has no data yet the
  // codec writes straight into the file and no compressed bytes are kept: for
  // a caller that only wants the file, which then never holds the whole JPEG
  // in memory. The image stays as it was (pixels only).
  void CompressToJpegFile(const std::string& fileName);
  void CompressToJpegFile(const TFolderHandle& folder, const std::string& name);
  // Compresses if the holder has no data yet, then writes all of it.
  void WriteJpegStream(TStream& stream);
  // Fills the current holder's data from the bitmap (see jpeg_encoder.cpp).
  // From a progress handler of a compression of the same holder (this image
  // or one sharing it), both raise EInvalidGraphicOperation.
  void EncodeBitmap();

  void SaveToFile(const std::string& fileName) override { SaveToJpegFile(fileName); }
  void SaveToStream(TStream& stream) override { WriteJpegStream(stream); }

  // Loading: the object then holds the data only (a new holder, no bitmap);
  // the header is read at once, the pixels on first demand. Opens the file so
  // that others may read but not write it meanwhile.
  void LoadFromJpegFile(const std::string& fileName) { LoadFromFile(fileName); }
  // Takes every byte from the stream's position to its end as JPEG data.
  void ReadJpegStream(TStream& stream);
  void LoadFromStream(TStream& stream) override { ReadJpegStream(stream); }

  // The stored-property form: a 32-bit little-endian length, then that many
  // bytes of JPEG data. Writing never compresses: pixels alone give length 0.
  void WriteDataProperty(TStream& stream);
  void ReadDataProperty(TStream& stream);
  void ReadData(TStream& stream) override { ReadDataProperty(stream); }
  void WriteData(TStream& stream) override { WriteDataProperty(stream); }

  // A TBitmap destination takes the picture (decoded first when needed);
  // anything else is refused with EConvertError.
  void CopyInto(TGraphic* dest) override;
  // Two holders with data compare by their bytes; otherwise only a shared
  // holder makes two images equal.
  bool Equals(TGraphic* other) override;

  // The picture as pixels, decoded from the data with the decoding settings
  // on first demand and then kept. With neither pixels nor data it is an
  // empty bitmap. A cancel from a progress handler leaves the rows decoded so
  // far; a codec error leaves no bitmap behind and raises EJPEG. A handler
  // that keeps giving the image other pictures meanwhile gets EAbort.
  TBitmap& DecodedBitmap();

  // For display only. Reading may make a halftone palette for a screen of 8
  // bits per pixel or less, which the image then owns. Writing hands the
  // palette to the image, which owns and deletes it from then on; it drops a
  // bitmap showing other colours, and an 8-bit decode maps onto it.
  HPALETTE Palette();
  void SetPalette(HPALETTE palette);

  // The settings, copied at construction from JPEGDefaults. The conversion
  // changes only the quality; the other setters are for library users. Changing a
  // decoding setting drops a bitmap that was decoded from data, so the next
  // demand decodes again with it; a bitmap without data behind it stays.
  uint8_t CompressionQuality() const { return compressionQuality_; }
  bool Grayscale() const { return grayscale_; }
  TJPEGPerformance Performance() const { return performance_; }
  TJPEGPixelFormat PixelFormat() const { return pixelFormat_; }
  bool ProgressiveDisplay() const { return progressiveDisplay_; }
  bool ProgressiveEncoding() const { return progressiveEncoding_; }
  TJPEGScale Scale() const { return scale_; }
  bool Smoothing() const { return smoothing_; }

  void SetScale(TJPEGScale value);
  void SetGrayscale(bool value);
  void SetPixelFormat(TJPEGPixelFormat value);
  void SetPerformance(TJPEGPerformance value);
  void SetSmoothing(bool value);
  // 1 to 100, clamped; applies to the next compression, not to data held.
  void SetCompressionQuality(int value) {
    compressionQuality_ = static_cast<uint8_t>(value < 1 ? 1 : value > 100 ? 100 : value);
  }
  void SetProgressiveDisplay(bool value);

  // Read-only views for callers that inspect the two forms.
  const TJPEGData& Image() const { return *holder_; }
  const TBitmap* Bitmap() const { return bitmap_.get(); }

private:
  friend struct JpegProgressAccess;
  friend class TJPEGDecoding;

  // Puts a new, empty holder in place of the current one.
  void NewImage();
  // EncodeBitmap into the holder's data, or with `file` straight into it,
  // leaving the holder without data; false when a progress handler cancelled.
  bool EncodeBitmapInto(TStream* file);
  // The compression proper; the caller undoes its traces on failure.
  void Compress(TJPEGData& holder, TStream* file);
  // Makes the bitmap from the holder's data when none is held.
  void Decode();
  // generation: bitmapGeneration_ when the bitmap went in.
  void DecodeInto(TBitmap* bitmap, TJPEGData& holder, uint64_t generation);
  // Installs a new holder with size bytes of the stream, then reads its header.
  void LoadJpegData(TStream& stream, int64_t size);
  // After a decoding setting changed: a bitmap the data can give again goes.
  void DropDecodedBitmap();
  // Deletes the bitmap held, takes the new one (or none) and counts the change.
  void ReplaceBitmap(std::unique_ptr<TBitmap> bitmap);

  TSharedRef<TJPEGData> holder_;
  std::unique_ptr<TBitmap> bitmap_;
  // Counts every drop or replacement of bitmap_: a decoding compares it, not
  // the address, which a new bitmap may well reuse.
  uint64_t bitmapGeneration_ = 0;
  int32_t scaledWidth_ = 0;
  int32_t scaledHeight_ = 0;
  TPaletteHandle tempPalette_;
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
