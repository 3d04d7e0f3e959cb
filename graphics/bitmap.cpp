// The bitmap's holder sharing, copy on first change, palettes and row addressing.
#include "graphics/bitmap.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

// The colours are written as 0xRRGGBB values, and the loop splits each into an RGBQUAD whose first
// field is blue: 0x800000 becomes blue 0, green 0, red 0x80.
HPALETTE MakeStandardPalette16() {
  static const uint32_t colors[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  RGBQUAD table[16];
  for (int i = 0; i < 16; ++i)
    table[i] = RGBQUAD{static_cast<uint8_t>(colors[i]), static_cast<uint8_t>(colors[i] >> 8),
                       static_cast<uint8_t>(colors[i] >> 16), 0};
  return PaletteFromColorTable(table, 16);
}

// Both are made as the program starts, before any bitmap exists.
[[maybe_unused]] const bool startup = (StandardPalette16(), ImageSwapLock(), true);

}  // namespace

// StandardPalette16 always returns the one cached handle, which many bitmaps may hold, so only
// other palettes are deleted.
void BitmapPaletteDeleter::operator()(PixelPalette* palette) const {
  if (palette != StandardPalette16()) DeleteObject(palette);
}

HPALETTE StandardPalette16() {
  // Made once, on the first call, through a function-local static, and never freed.
  static const HPALETTE palette = MakeStandardPalette16();
  return palette;
}

std::recursive_mutex& ImageSwapLock() {
  // Recursive, because CopyFrom holds it while InstallImage takes it again.
  static std::recursive_mutex lock;
  return lock;
}

HPALETTE PaletteFromColorTable(const RGBQUAD* colors, uint32_t count) {
  // A null or empty table gives no palette; more than 256 entries are cut to 256.
  if (colors == nullptr || count == 0) return nullptr;
  if (count > 256) count = 256;
  if (count == 16 && ScreenPaletteSize() >= 16) return StandardPalette16();
  // LOGPALETTE declares one entry; the block holds all of them.
  std::vector<uint32_t> block(1 + count);
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(count);
  auto* entries = reinterpret_cast<PALETTEENTRY*>(block.data() + 1);
  // PALETTEENTRY is red-first and RGBQUAD blue-first, so the fields are picked by name.
  for (uint32_t i = 0; i < count; ++i) entries[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
  return CreatePalette(log);
}

HPALETTE CopyPalette(HPALETTE palette) {
  if (palette == nullptr) return nullptr;
  // The first call, with no buffer, only returns the entry count. A count of 0 or an error gives
  // no copy.
  int count = GetPaletteEntries(palette, 0, 0, nullptr);
  if (count <= 0) return nullptr;
  std::vector<uint32_t> block(1 + static_cast<size_t>(count));
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(count);
  GetPaletteEntries(palette, 0, static_cast<uint32_t>(count), reinterpret_cast<PALETTEENTRY*>(block.data() + 1));
  return CreatePalette(log);
}

// ---- TBitmapImage ----

bool TBitmapImage::IsDeviceImage() const {
  // With a device handle, the image is a device image unless that handle is also the pixel store.
  // Without one, only a holder with neither a store nor a filled-in section counts. DeviceHandle
  // == StoreHandle gives false.
  if (DeviceHandle != nullptr) return DeviceHandle != StoreHandle;
  return StoreHandle == nullptr && Section.dsBmih.biSize == 0;
}

TBitmapImage::~TBitmapImage() { FreeHandle(); }

void TBitmapImage::FreeHandle() {
  // Device and store can be one handle (see InstallImage), so the device handle is deleted only
  // when separate, never twice.
  if (DeviceHandle != nullptr && DeviceHandle != StoreHandle) DeleteObject(DeviceHandle);
  if (MaskImage != nullptr) DeleteObject(MaskImage);
  // Goes through the deleter so the shared standard palette survives.
  BitmapPaletteDeleter{}(std::exchange(PaletteHandle, nullptr));
  if (StoreHandle != nullptr) DeleteObject(StoreHandle);
  SavedFile.reset();
  DeviceHandle = MaskImage = StoreHandle = nullptr;
}

// ---- TBitmap ----

const TGraphicClass TBitmap::ClassInfo{"TBitmap", &TGraphic::ClassInfo,
                                       []() -> std::unique_ptr<TGraphic> { return std::make_unique<TBitmap>(); }};

// Each new bitmap starts on its own empty holder.
TBitmap::TBitmap() : holder_(MakeSharedImage<TBitmapImage>()) {}

TBitmap::~TBitmap() = default;

void TBitmap::InstallImage(TImageHandle handle, TBitmapPalette palette, const DIBSECTION& section, bool coreHeader,
                           std::unique_ptr<TMemoryStream> savedFile) {
  // A fresh holder is built rather than the old one edited, because the old one may be shared with
  // other bitmaps through CopyFrom; those keep their picture.
  TSharedRef<TBitmapImage> image = MakeSharedImage<TBitmapImage>();
  image->Section = section;
  // When the section has pixel bits, the store is the device handle itself. Otherwise there is no
  // store yet, and EnsurePixelStore makes one on demand.
  image->StoreHandle = section.dsBm.bmBits != nullptr ? handle.get() : nullptr;
  image->DeviceHandle = handle.release();
  image->PaletteHandle = palette.release();
  image->CoreHeader = coreHeader;
  image->SavedFile = std::move(savedFile);
  {
    std::lock_guard lock(ImageSwapLock());
    // Only the swap is done under ImageSwapLock, the lock that also guards the swaps in CopyFrom
    // and LoadFromBmpFile.
    holder_ = std::move(image);
  }
  maskValid_ = false;
  noPalette_ = false;  // a new picture may need a palette the old one didn't
}

void TBitmap::LoadFromBmpFile(const std::string& path) {
  const auto [folderPath, name] = TFolderHandle::Split(path);
  LoadFromBmpFile(TFolderHandle(folderPath), name);
}

void TBitmap::LoadFromBmpFile(const TFolderHandle& folder, const std::string& name) {
  TFileStream file(folder, name, TFileMode::fmOpenReadShareDenyWrite);
  LoadFromBmpFile(file);
}

void TBitmap::LoadFromBmpFile(TFileStream& file) {
  // The picture before, to put back when what was read turns out half written.
  TSharedRef<TBitmapImage> before = holder_;
  ReadBmpStream(file);
  try {
    file.CheckUnchanged();
  } catch (...) {
    std::lock_guard lock(ImageSwapLock());
    holder_ = std::move(before);
    throw;
  }
}

void TBitmap::CopyFrom(TGraphic* source) {
  auto* bitmap = dynamic_cast<TBitmap*>(source);
  // A graphic that is not a bitmap copies itself in through CopyInto. A null source falls through
  // and installs an empty picture.
  if (source != nullptr && bitmap == nullptr) {
    source->CopyInto(this);
    return;
  }
  {
    std::lock_guard lock(ImageSwapLock());
    if (bitmap != nullptr) {
      // The holder is shared, not copied: both bitmaps point at one image until either changes it,
      // when PrepareChange makes a private copy.
      holder_ = bitmap->holder_;
      Transparent = bitmap->Transparent;
      transparentColor_ = bitmap->transparentColor_;
      transparentMode_ = bitmap->transparentMode_;
      noPalette_ = false;
    } else {
      DIBSECTION none{};
      // InstallImage takes ImageSwapLock again while it is held here, which the recursive mutex
      // allows.
      InstallImage(nullptr, nullptr, none, false, nullptr);
    }
  }
  // Palette() may first build a palette from the colour table through EnsurePalette.
  PaletteModified = Palette() != nullptr;
  NotifyChanged();
}

void TBitmap::ReplaceImage(HBITMAP handle, HPALETTE palette, DIBSECTION& description) {
  // The shared standard palette is kept as is; any other palette is copied, so the new image owns
  // its own.
  TBitmapPalette newPalette(palette == StandardPalette16() ? palette : CopyPalette(palette));
  TImageHandle newImage = ConvertImage(handle, palette, newPalette.get(), description);
  // Keeps the current header form and drops the saved file bytes.
  InstallImage(std::move(newImage), std::move(newPalette), description, holder_->CoreHeader, nullptr);
}

void TBitmap::PrepareChange() { PrepareChange(false); }

// A holder used by more than one bitmap is replaced by a private converted copy, leaving the
// others untouched. A sole holder whose store is separate from its device image loses that store
// unless keepStoreCopy is set; a failed delete throws EOutOfResources.
void TBitmap::PrepareChange(bool keepStoreCopy) {
  TBitmapImage* image = holder_.Get();
  if (image->ReferenceCount() > 1) {
    DIBSECTION description = image->Section;
    // A palette made as halftone is not passed on to the copy.
    ReplaceImage(image->DeviceHandle, image->UsesHalftone ? nullptr : image->PaletteHandle, description);
  } else if (!keepStoreCopy && image->StoreHandle != nullptr && image->StoreHandle != image->DeviceHandle) {
    if (!DeleteObject(image->StoreHandle)) throw EOutOfResources(GetLastError());
    image->StoreHandle = nullptr;
    image->Section.dsBm.bmBits = nullptr;
  }
  // Once the pixels change, the colour counts and the file bytes kept from reading no longer
  // describe the picture.
  holder_->Section.dsBmih.biClrUsed = 0;
  holder_->Section.dsBmih.biClrImportant = 0;
  holder_->SavedFile.reset();
}

void TBitmap::Changed(TGraphic* sender) {
  maskBitsValid_ = false;
  TGraphic::Changed(sender);
}

// Tries the DIB colour table first (up to 256 entries). Next comes a halftone palette when the
// image is already halftoned or has more bits per pixel than the screen, e.g. 24 bits on an 8-bit
// screen. When both give nothing, noPalette_ makes later calls return at once; InstallImage,
// CopyFrom and SetPalette clear it.
void TBitmap::EnsurePalette() {
  TBitmapImage* image = holder_.Get();
  if (noPalette_ || image->PaletteHandle != nullptr) return;
  if (image->DeviceHandle == nullptr && image->StoreHandle == nullptr) return;
  RGBQUAD table[256];
  HBITMAP store = image->StoreHandle != nullptr ? image->StoreHandle : image->DeviceHandle;
  int count = GetDIBColorTable(store, 0, 256, table);
  if (count > 0) image->PaletteHandle = PaletteFromColorTable(table, static_cast<uint32_t>(count));
  if (image->PaletteHandle == nullptr) {
    const BITMAP& bm = image->Section.dsBm;
    if (image->UsesHalftone || ScreenBitsPerPixel() * ScreenPlanes() < bm.bmBitsPixel * bm.bmPlanes) {
      image->UsesHalftone = true;
      image->PaletteHandle = CreateHalftonePalette();
    }
  }
  if (image->PaletteHandle == nullptr) noPalette_ = true;
}

void TBitmap::EnsurePixelStore() {
  TBitmapImage* image = holder_.Get();
  // Only a device image that has a handle and no pixel store yet gets one.
  if (!image->IsDeviceImage() || image->DeviceHandle == nullptr || image->StoreHandle != nullptr) return;
  EnsurePalette();
  DIBSECTION& s = image->Section;
  // Without a section description, a 40-byte info header is filled in from the device bitmap. Its
  // bit count is planes times bits per plane, so 1 plane of 32 bits gives 32.
  if (s.dsBmih.biSize == 0) {
    if (GetObject(image->DeviceHandle, sizeof(BITMAP), &s.dsBm) < static_cast<int>(sizeof(BITMAP)))
      throw EInvalidGraphic(SInvalidBitmap);
    s.dsBmih.biSize = 40;
    s.dsBmih.biWidth = s.dsBm.bmWidth;
    s.dsBmih.biHeight = s.dsBm.bmHeight;
    s.dsBmih.biPlanes = 1;
    s.dsBmih.biBitCount = static_cast<uint16_t>(s.dsBm.bmPlanes * s.dsBm.bmBitsPixel);
  }
  // The converted store keeps the image's own palette.
  image->StoreHandle = ConvertImage(image->DeviceHandle, image->PaletteHandle, image->PaletteHandle, s).release();
}

bool TBitmap::Empty() const {
  // A holder with only saved file bytes still counts as not empty.
  return holder_->DeviceHandle == nullptr && holder_->StoreHandle == nullptr && holder_->SavedFile == nullptr;
}

int32_t TBitmap::Width() const { return holder_->Section.dsBm.bmWidth; }

int32_t TBitmap::Height() const {
  int32_t h = holder_->Section.dsBm.bmHeight;
  // Negative heights count as positive. INT32_MIN has no positive int32 value, so it gives
  // INT32_MAX.
  return h == INT32_MIN ? INT32_MAX : std::abs(h);
}

HPALETTE TBitmap::Palette() {
  EnsurePalette();
  return holder_->PaletteHandle;
}

HBITMAP TBitmap::Handle() {
  // The caller can draw through the handle, so the holder is made private first.
  PrepareChange();
  return holder_->DeviceHandle;
}

uint8_t* TBitmap::RowAddress(int32_t i) {
  // A device image's pixel-store copy stays: addresses handed out before remain valid.
  PrepareChange(true);
  if (i < 0 || i >= holder_->Section.dsBm.bmHeight) throw EInvalidGraphicOperation(SScanLine);
  EnsurePixelStore();
  return StoreRow(i);
}

const uint8_t* TBitmap::ReadOnlyRowAddress(int32_t i) {
  // Only an own holder may carry a device image's pixel-store copy.
  if (holder_->IsDeviceImage()) return RowAddress(i);
  if (i < 0 || i >= holder_->Section.dsBm.bmHeight) throw EInvalidGraphicOperation(SScanLine);
  return StoreRow(i);
}

uint8_t* TBitmap::StoreRow(int32_t i) const {
  const DIBSECTION& s = holder_->Section;
  // 64-bit arithmetic, so negating INT32_MIN and the row offset product cannot overflow.
  const int64_t rows = s.dsBmih.biHeight < 0 ? -int64_t{s.dsBmih.biHeight} : s.dsBmih.biHeight;
  if (s.dsBm.bmBits == nullptr || i >= rows) throw EInvalidGraphic(SInvalidBitmap);
  // A positive height means bottom-up storage: with 5 rows, row 0 is stored row r = 4. A negative
  // height gives r = i.
  const int64_t r = s.dsBmih.biHeight > 0 ? rows - 1 - i : i;
  return static_cast<uint8_t*>(s.dsBm.bmBits) + r * StrideOf64(s.dsBmih.biWidth, s.dsBmih.biBitCount);
}

void TBitmap::SetPalette(HPALETTE palette) {
  // Made private first, so other bitmaps sharing the holder keep their palette.
  PrepareChange();
  TBitmapImage* image = holder_.Get();
  // The caller keeps its own palette and the image gets a copy; the old palette goes through the
  // deleter.
  HPALETTE copy = CopyPalette(palette);
  BitmapPaletteDeleter{}(std::exchange(image->PaletteHandle, copy));
  image->UsesHalftone = false;
  noPalette_ = false;
  // For pictures of 8 bits or fewer, the store's colour table is rewritten from the new entries,
  // turning red-first PALETTEENTRY into blue-first RGBQUAD.
  if (copy != nullptr && image->StoreHandle != nullptr && image->Section.dsBmih.biBitCount <= 8) {
    PALETTEENTRY entries[256];
    int count = GetPaletteEntries(copy, 0, 256, entries);
    RGBQUAD table[256];
    for (int i = 0; i < count; ++i) table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    SetDIBColorTable(image->StoreHandle, 0, static_cast<uint32_t>(count), table);
  }
  PaletteModified = copy != nullptr;
  NotifyChanged();
}

}  // namespace picvert
