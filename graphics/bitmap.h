#pragma once
// The in-memory bitmap: a picture held in a shared, copy-on-write image holder,
// as a pixel store the program addresses directly or as a device image.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "graphics/bmp/payload_decoders.h"
#include "platform/system/graphic.h"
#include "platform/pixels/pixel_handles.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"

namespace picvert {

class TFileStream;
class TFolderHandle;

enum TPixelDepth : uint8_t { pdDevice, pd1Bit, pd4Bit, pd8Bit, pd15Bit, pd16Bit, pd24Bit, pd32Bit, pdCustom };

// The bitmap's image holder, shared by every bitmap that shows the same picture.
class TBitmapImage : public TSharedImage {
public:
  HBITMAP DeviceHandle = nullptr;  // the store itself for a pixel-store image
  HBITMAP MaskImage = nullptr;     // never made here; released with the holder
  HPALETTE PaletteHandle = nullptr;
  HBITMAP StoreHandle = nullptr;   // for a device image: a pixel-store copy for row access
  DIBSECTION Section{};
  std::unique_ptr<TMemoryStream> SavedFile;  // the whole file of an image read from compressed data
  bool CoreHeader = false;
  bool UsesHalftone = false;

  bool IsDeviceImage() const;

protected:
  ~TBitmapImage() override;
  void FreeHandle() override;
};

// The process-wide palette of the 16 standard colours; shared, never deleted with a holder.
HPALETTE StandardPalette16();

// Owns a palette made for a bitmap; the standard palette is never deleted.
struct BitmapPaletteDeleter {
  void operator()(PixelPalette* palette) const;
};
using TBitmapPalette = std::unique_ptr<PixelPalette, BitmapPaletteDeleter>;
// Guards the swap of a bitmap's holder. Re-entrant: CopyFrom(nullptr) installs under it.
std::recursive_mutex& ImageSwapLock();

// The palette of a colour table of count entries (entry i: its red, green and
// blue, flags 0); none for no entries.
HPALETTE PaletteFromColorTable(const RGBQUAD* colors, uint32_t count);
// A new palette with the entries of the given one; none for none or no entries.
HPALETTE CopyPalette(HPALETTE palette);

class TBitmap : public TGraphic {
public:
  TBitmap();
  ~TBitmap() override;

  static const TGraphicClass ClassInfo;
  const TGraphicClass& ClassType() const override { return ClassInfo; }

  void CopyFrom(TGraphic* source) override;
  bool Empty() const override;
  int32_t Width() const override;
  int32_t Height() const override;
  void SetWidth(int32_t value) override;
  void SetHeight(int32_t value) override;
  // Gives an empty bitmap a zero-filled, bottom-up pixel store of this size at its pixel depth.
  void SetSize(int32_t width, int32_t height);

  TPixelDepth PixelDepth() const;
  void SetPixelDepth(TPixelDepth value);

  // The address of row i (0 is the top row); the holder is made this bitmap's own first.
  uint8_t* RowAddress(int32_t i);
  // The address of row i for reading only: a shared pixel store is not copied,
  // so nothing may be written through it. A device image gets its pixel-store
  // copy as with RowAddress.
  const uint8_t* ReadOnlyRowAddress(int32_t i);

  // The palette (built from a pixel store's colour table on first request), or none.
  HPALETTE Palette();
  // Gives the bitmap a copy of the palette; for an 8-bit pixel store it becomes the colour table.
  void SetPalette(HPALETTE palette);

  // Makes the holder this bitmap's own and returns the image as the platform holds it.
  HBITMAP Handle();

  // Reads the BMP file; refuses one that another process holds open for
  // writing or that changed while it was read (a copy still in progress),
  // keeping the picture the bitmap had.
  void LoadFromBmpFile(const std::string& path);
  // The same for the file name in folder (which messages show as folder.PathOf(name)).
  void LoadFromBmpFile(const TFolderHandle& folder, const std::string& name);
  // The same for a file already opened to read (share mode fmOpenReadShareDenyWrite), from its position on.
  void LoadFromBmpFile(TFileStream& file);
  void ReadBmpStream(TStream& stream);
  // The decoder of JPEG pictures that BMP files may embed, which the JPEG
  // layer above hands to the readers it runs; none refuses such files.
  EmbeddedJpegDecoder EmbeddedJpeg = nullptr;
  // Whether a picture read from compressed data keeps its file's bytes, which
  // SaveToStream then writes as they were read. A reader that never writes the
  // bitmap back (a conversion) turns it off, and the data are decoded as they
  // are read, with no copy of the file.
  bool KeepCompressedFile = true;
  void LoadFromStream(TStream& stream) override { ReadBmpStream(stream); }
  void SaveToStream(TStream& stream) override;

  // Read-only view of the holder, for tests and for readers that don't change pixels.
  const TBitmapImage& Image() const { return *holder_; }

  void Changed(TGraphic* sender) override;  // NotifyChanged

private:
  friend class BmpReader;
  friend struct BitmapTestAccess;  // tests install hand-made images the way the reader does

  // Takes the image, palette and saved file, whatever happens: a failure deletes them.
  void InstallImage(TImageHandle handle, TBitmapPalette palette, const DIBSECTION& section, bool coreHeader,
                    std::unique_ptr<TMemoryStream> savedFile);
  void ReplaceImage(HBITMAP handle, HPALETTE palette, DIBSECTION& description);
  void PrepareChange();
  void PrepareChange(bool keepStoreCopy);
  void NotifyChanged() { Changed(this); }
  void EnsurePalette();
  void EnsurePixelStore();
  // Row i of the pixel store, by the store's row order.
  uint8_t* StoreRow(int32_t i) const;

  TSharedRef<TBitmapImage> holder_;
  bool noPalette_ = false;
  bool maskBitsValid_ = false;
  bool maskValid_ = false;
  uint32_t transparentColor_ = 0x20000000;
  uint8_t transparentMode_ = 0;
};

// Converts a picture into a new image described by the record (a pixel store
// when it carries an info header of 40 bytes or more, else a device image of
// its BITMAP size); the record is updated to describe the result. None for a
// size of 0. Source may be none (a blank image).
TImageHandle ConvertImage(HBITMAP source, HPALETTE sourcePalette, HPALETTE targetPalette,
                          DIBSECTION& description);

}  // namespace picvert
