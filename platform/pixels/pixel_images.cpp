// Pixel stores, device images, their records and colour tables, and the
// error code and size limit of the pixel services.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>

#include "platform/pixels/picture_decoders.h"
#include "platform/pixels/pixel_image.h"
#include "platform/pixels/rle_decoder.h"

namespace picvert {

namespace {

thread_local int lastError = 0;
int64_t storeLimit = INT32_MAX;

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<const void*>& Registry() {
  static std::unordered_set<const void*> live;
  return live;
}

HBITMAP Register(PixelImage* image) {
  std::lock_guard lock(RegistryLock());
  Registry().insert(image);
  return image;
}

bool Unregister(const void* handle) {
  std::lock_guard lock(RegistryLock());
  return Registry().erase(handle) == 1;
}

bool IsLive(const void* handle) {
  if (handle == nullptr) return false;
  std::lock_guard lock(RegistryLock());
  return Registry().count(handle) == 1;
}

HBITMAP Refuse(int code) {
  SetLastError(code);
  return nullptr;
}

// How the pixel data of a BITMAPINFO block are encoded.
enum class Encoding { Rows, Rows64, Rle8, Rle4, Rle24, Huffman1D, Jpeg, Png };

// A BITMAPINFO block taken apart and checked.
struct InfoBlock {
  BITMAPINFOHEADER Header{};
  Encoding Coding = Encoding::Rows;
  uint32_t Masks[3]{};
  uint32_t AlphaMask = 0;
  const RGBQUAD* Colors = nullptr;
  uint32_t ColorCount = 0;
  int32_t Rows = 0;
  bool TopDown = false;
  int64_t Stride = 0;
  int64_t Size = 0;
};

bool Indexed(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The encoding of the block's data, or false when it has none that we build.
// Pixel stores take uncompressed rows only; device images every encoding.
bool EncodingOf(const BITMAPINFOHEADER& h, bool decoding, Encoding& coding) {
  const uint16_t bits = h.biBitCount;
  switch (h.biCompression) {
    case BI_RGB:
      coding = bits == 64 ? Encoding::Rows64 : Encoding::Rows;
      return Indexed(bits) || bits == 16 || bits == 24 || bits == 32 || (decoding && bits == 64);
    case BI_BITFIELDS:
      // At 1 bit the value is OS/2's Huffman 1D, which no bit-field format shares.
      if (decoding && bits == 1) {
        coding = Encoding::Huffman1D;
        return h.biHeight > 0;
      }
      coding = Encoding::Rows;
      // Masks neither after nor inside the header.
      return (bits == 16 || bits == 32) && !(h.biSize > 40 && h.biSize < 52);
    case BI_ALPHABITFIELDS:
      coding = Encoding::Rows;
      return decoding && (bits == 16 || bits == 32) && (h.biSize == 40 || h.biSize >= 56);
    case BI_RLE8:
    case BI_RLE4:
      coding = h.biCompression == BI_RLE8 ? Encoding::Rle8 : Encoding::Rle4;
      return decoding && h.biHeight > 0 && bits == (h.biCompression == BI_RLE8 ? 8 : 4);
    case BI_JPEG:
      // At 24 bits with a header no longer than OS/2's, the value is OS/2's RLE24;
      // an embedded JPEG states no bit count of its own, or any.
      if (bits == 24 && h.biSize <= 64) {
        coding = Encoding::Rle24;
        return decoding && h.biHeight > 0;
      }
      coding = Encoding::Jpeg;
      return decoding;
    case BI_PNG:
      coding = Encoding::Png;
      return decoding;
    default: return false;
  }
}

// 0 when the block describes an image we build; else the error code to leave
// (ENOMEM for sizes past the limit), or -1 for a refusal without a code.
int ParseInfo(const BITMAPINFOHEADER* info, bool decoding, InfoBlock& out) {
  if (info == nullptr) return -1;
  const BITMAPINFOHEADER& h = *info;
  const uint16_t bits = h.biBitCount;
  if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1) return -1;
  if (!EncodingOf(h, decoding, out.Coding)) return -1;

  const auto* block = reinterpret_cast<const uint8_t*>(info);
  size_t tableAt = h.biSize;
  const bool fields = out.Coding == Encoding::Rows && (h.biCompression == BI_BITFIELDS || h.biCompression == BI_ALPHABITFIELDS);
  if (fields) {
    std::memcpy(out.Masks, block + 40, sizeof out.Masks);
    // The alpha mask follows the other three, after a 40-byte header or inside a longer one.
    const bool alpha = h.biCompression == BI_ALPHABITFIELDS || h.biSize >= 56;
    if (alpha) std::memcpy(&out.AlphaMask, block + 52, sizeof out.AlphaMask);
    if (h.biSize == 40) tableAt += h.biCompression == BI_ALPHABITFIELDS ? 16 : 12;
  }
  if (Indexed(bits)) {
    uint32_t most = 1u << bits;
    out.ColorCount = h.biClrUsed == 0 || h.biClrUsed > most ? most : h.biClrUsed;
    out.Colors = reinterpret_cast<const RGBQUAD*>(block + tableAt);
  }

  out.Header = h;
  out.Header.biSize = 40;
  out.TopDown = h.biHeight < 0;
  out.Rows = out.TopDown ? -h.biHeight : h.biHeight;
  // An embedded picture's rows are the codec's business, whatever bit count the header states.
  const bool embedded = out.Coding == Encoding::Jpeg || out.Coding == Encoding::Png;
  out.Stride = embedded ? 0 : StrideOf64(h.biWidth, bits);
  if (out.Stride > PixelStoreLimit()) return ENOMEM;
  out.Size = out.Stride * out.Rows;  // both below 2^31: no overflow
  if (out.Size > PixelStoreLimit()) return ENOMEM;
  out.Header.biSizeImage = static_cast<uint32_t>(out.Size);
  return 0;
}

// Large stores get a mapping of their own that starts on a huge-page boundary,
// and ask for huge pages: a fresh store then costs a few page faults instead of
// one per 4 KiB page, and page faults are most of what filling a fresh store
// costs. The mapping ends at the store's last page, so no memory is added.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr int64_t kMappedFrom = 4 * int64_t{kHugePage};

// The length of the whole pages that hold `size` bytes.
size_t PageRounded(size_t size) { return (size + 4095) & ~size_t{4095}; }

// The mapping's size, or 0 when there is none.
size_t MapZeroed(size_t size, uint8_t** bits) {
  const size_t length = PageRounded(size);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return 0;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const size_t tail = kHugePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint; a refusal costs nothing
  *bits = reinterpret_cast<uint8_t*>(aligned);
  return length;
}

// The mappings of stores deleted during a run of files, kept for the next
// store that its caller fills whole (a file's pixels): in a folder of
// pictures of one size, each file after the first then costs no fresh pages,
// which the kernel would clear and fault in one by one. Few and small, so
// what they keep stays well inside what the run may hold.
struct SpareMapping {
  uint8_t* Bits;
  size_t Length;
};
constexpr size_t kSpareCount = 2;
constexpr size_t kLargestSpare = size_t{64} << 20;

std::mutex& SpareLock() {
  static std::mutex lock;
  return lock;
}
std::vector<SpareMapping>& Spares() {
  static std::vector<SpareMapping> spares;
  return spares;
}

// A spare mapping of `length` bytes or a little more, taken out of the spares.
size_t TakeSpare(size_t size, uint8_t** bits) {
  const size_t length = PageRounded(size);
  std::lock_guard lock(SpareLock());
  auto& spares = Spares();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if (it->Length < length || it->Length - length > length / 4) continue;
    *bits = it->Bits;
    const size_t taken = it->Length;
    spares.erase(it);
    return taken;
  }
  return 0;
}

// Keeps a deleted store's mapping as a spare, the oldest spare making room;
// what isn't kept is unmapped outside the lock, so other workers don't wait on it.
void KeepOrUnmap(uint8_t* bits, size_t length) {
  SpareMapping gone{bits, length};
  if (length <= kLargestSpare) {
    std::lock_guard lock(SpareLock());
    auto& spares = Spares();
    gone = spares.size() == kSpareCount ? spares.front() : SpareMapping{nullptr, 0};
    if (gone.Bits != nullptr) spares.erase(spares.begin());
    spares.push_back({bits, length});
  }
  if (gone.Bits != nullptr) ::munmap(gone.Bits, gone.Length);
}

// An image of `size` bytes, zero-filled unless the caller writes every byte;
// null with ENOMEM.
PixelImage* Allocate(int64_t size, bool zeroed = true) {
  auto* image = new PixelImage;
  if (size >= kMappedFrom) {
    const auto bytes = static_cast<size_t>(size);
    if (!zeroed) image->MappedSize = static_cast<int64_t>(TakeSpare(bytes, &image->Bits));
    if (image->MappedSize == 0) image->MappedSize = static_cast<int64_t>(MapZeroed(bytes, &image->Bits));
  }
  if (image->MappedSize == 0) image->Bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (image->Bits == nullptr) {
    delete image;
    SetLastError(ENOMEM);
    return nullptr;
  }
  image->Size = size;
  return image;
}

PixelImage* NewDeviceImage(int32_t width, int32_t rows) {
  if (width <= 0 || rows <= 0) {
    SetLastError(0);
    return nullptr;
  }
  int64_t stride = int64_t{width} * 4;
  if (stride > PixelStoreLimit() || stride * rows > PixelStoreLimit()) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  PixelImage* image = Allocate(stride * rows);
  if (image == nullptr) return nullptr;
  image->Device = true;
  image->Width = width;
  image->Rows = rows;
  image->Stride = stride;
  return image;
}

// The index that shows black where run-length data skip pixels: one past the
// colour table (such indices are black), else a black entry of a full table.
bool BlankIndex(const RGBQUAD* colors, uint32_t count, uint8_t* index) {
  if (count == 0 || (colors[0].rgbRed | colors[0].rgbGreen | colors[0].rgbBlue) == 0) {
    *index = 0;  // the store's own zero bytes: no fill
    return true;
  }
  if (count < 256) {
    *index = 255;
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if ((colors[i].rgbRed | colors[i].rgbGreen | colors[i].rgbBlue) == 0) {
      *index = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

// A device image of colour indices decoded from run-length data; null when a
// full table has no black entry for the pixels the data skip, or when the
// image can't be made: the caller then builds one of 32-bit pixels, which
// refuses as a device image does.
PixelImage* DecodeRleToIndices(const InfoBlock& block, const uint8_t* data, size_t size, bool rle4) {
  uint8_t blank = 0;
  if (!BlankIndex(block.Colors, block.ColorCount, &blank)) return nullptr;
  const int32_t width = block.Header.biWidth;
  // Limited as a 32-bit device image, which readers may still ask for.
  const int64_t stride32 = int64_t{width} * 4;
  if (stride32 > PixelStoreLimit() || stride32 * block.Rows > PixelStoreLimit()) return nullptr;
  PixelImage* image = Allocate(int64_t{width} * block.Rows);
  if (image == nullptr) return nullptr;
  image->Device = true;
  image->HoldsIndices = true;
  image->Width = width;
  image->Rows = block.Rows;
  image->Stride = width;
  if (block.ColorCount > 0) std::memcpy(image->Colors.data(), block.Colors, block.ColorCount * sizeof(RGBQUAD));
  image->ColorCount = block.ColorCount;
  if (blank != 0) std::memset(image->Bits, blank, static_cast<size_t>(image->Size));
  DecodeRleIndices(data, size, rle4, width, block.Rows, blank, image->Bits);
  return image;
}

void FillDevice(PixelImage& image, uint32_t bgrx) {
  auto* pixels = reinterpret_cast<uint32_t*>(image.Bits);
  for (int64_t i = 0; i < image.Size / 4; ++i) pixels[i] = bgrx;
}

}  // namespace

PixelImage::~PixelImage() {
  if (MappedSize > 0)
    KeepOrUnmap(Bits, static_cast<size_t>(MappedSize));
  else
    std::free(Bits);
}

PixelLayout PixelImage::Layout() const {
  if (Device && HoldsIndices) return MakeLayout(8, BI_RGB, nullptr, Colors.data(), ColorCount);
  if (Device) return MakeLayout(32, BI_RGB, nullptr, nullptr, 0);
  return MakeLayout(Header.biBitCount, Header.biCompression, Masks, Colors.data(), ColorCount);
}

PixelImage* LiveImage(HBITMAP handle) { return IsLive(handle) ? handle : nullptr; }
PixelPalette* LivePalette(HPALETTE handle) { return IsLive(handle) ? handle : nullptr; }
HPALETTE RegisterPalette(PixelPalette* palette) {
  std::lock_guard lock(RegistryLock());
  Registry().insert(palette);
  return palette;
}

bool DeleteObject(HPALETTE palette) {
  if (!Unregister(palette)) return false;
  delete palette;
  return true;
}

size_t LiveObjectCount() {
  std::lock_guard lock(RegistryLock());
  return Registry().size();
}

int GetLastError() { return lastError; }
void SetLastError(int code) { lastError = code; }

int64_t PixelStoreLimit() { return storeLimit; }
void SetPixelStoreLimit(int64_t bytes) { storeLimit = bytes < 0 ? 0 : bytes > INT32_MAX ? INT32_MAX : bytes; }

namespace {

HBITMAP NewPixelStore(const BITMAPINFOHEADER* info, void** bits, bool zeroed) {
  if (bits != nullptr) *bits = nullptr;
  InfoBlock block;
  if (int refusal = ParseInfo(info, false, block); refusal != 0) return Refuse(refusal < 0 ? 0 : refusal);
  PixelImage* image = Allocate(block.Size, zeroed);
  if (image == nullptr) return nullptr;
  image->Width = block.Header.biWidth;
  image->Rows = block.Rows;
  image->TopDown = block.TopDown;
  image->Header = block.Header;
  std::memcpy(image->Masks, block.Masks, sizeof image->Masks);
  image->AlphaMask = block.AlphaMask;
  if (block.ColorCount > 0) std::memcpy(image->Colors.data(), block.Colors, block.ColorCount * sizeof(RGBQUAD));
  image->ColorCount = block.ColorCount;
  image->Stride = block.Stride;
  if (bits != nullptr) *bits = image->Bits;
  return Register(image);
}

}  // namespace

HBITMAP CreateDIBSection(const BITMAPINFOHEADER* info, void** bits) { return NewPixelStore(info, bits, true); }

HBITMAP CreatePixelStoreToFill(const BITMAPINFOHEADER* info, void** bits) { return NewPixelStore(info, bits, false); }

void ReleaseSpareStores() {
  std::lock_guard lock(SpareLock());
  for (const SpareMapping& spare : Spares()) ::munmap(spare.Bits, spare.Length);
  Spares().clear();
}

HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, const void* data, size_t dataSize, const ColorProfile* profile) {
  InfoBlock block;
  if (int refusal = ParseInfo(info, true, block); refusal != 0) return Refuse(refusal < 0 ? 0 : refusal);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr) dataSize = 0;
  if ((block.Coding == Encoding::Rle8 || block.Coding == Encoding::Rle4) && profile == nullptr) {
    // One index a pixel beside the table: a quarter of the memory of 32-bit pixels.
    if (PixelImage* indexed = DecodeRleToIndices(block, bytes, dataSize, block.Coding == Encoding::Rle4))
      return Register(indexed);
  }
  PixelImage* image = NewDeviceImage(block.Header.biWidth, block.Rows);
  if (image == nullptr) return nullptr;

  auto* pixels = reinterpret_cast<uint32_t*>(image->Bits);
  const size_t count = static_cast<size_t>(image->Size / 4);
  bool alpha = false;  // the top bytes hold an alpha channel
  bool decoded = true;
  switch (block.Coding) {
    case Encoding::Rle8:
    case Encoding::Rle4:
      DecodeRle(bytes, dataSize, block.Coding == Encoding::Rle4, image->Width, image->Rows, block.Colors,
                block.ColorCount, pixels);
      break;
    case Encoding::Rle24: DecodeRle24(bytes, dataSize, image->Width, image->Rows, pixels); break;
    case Encoding::Huffman1D:
      decoded = DecodeHuffman1D(bytes, dataSize, image->Width, image->Rows, block.Colors, block.ColorCount, pixels);
      break;
    case Encoding::Png:
      decoded = DecodePng(bytes, dataSize, image->Width, image->Rows, pixels);
      alpha = true;
      break;
    case Encoding::Jpeg: decoded = DecodeEmbeddedJpeg(bytes, dataSize, image->Width, image->Rows, pixels); break;
    case Encoding::Rows:
    case Encoding::Rows64: {
      const uint32_t compression = block.Header.biCompression == BI_ALPHABITFIELDS ? BI_BITFIELDS : block.Header.biCompression;
      const uint16_t bitCount = block.Header.biBitCount;
      const PixelLayout layout = MakeLayout(bitCount, compression, block.Masks, block.Colors, block.ColorCount);
      const ColorField alphaField = FieldOfMask(block.AlphaMask);
      alpha = block.Coding == Encoding::Rows64 || block.AlphaMask != 0;
      std::vector<uint8_t> row(static_cast<size_t>(block.Stride));
      for (int32_t k = 0; k < block.Rows; ++k) {
        // Rows the data don't reach read as zero bytes, as in a pixel store.
        uint64_t at = static_cast<uint64_t>(k) * static_cast<uint64_t>(block.Stride);
        size_t have = at >= dataSize ? 0 : std::min<uint64_t>(dataSize - at, row.size());
        std::fill(row.begin(), row.end(), uint8_t{0});
        if (have > 0) std::memcpy(row.data(), bytes + at, have);
        auto* out = reinterpret_cast<uint32_t*>(image->Row(block.TopDown ? k : block.Rows - 1 - k));
        if (block.Coding == Encoding::Rows64) {
          DecodeRow64(row.data(), image->Width, out);
        } else {
          DecodeRow(layout, row.data(), image->Width, out);
          if (block.AlphaMask != 0) PutAlpha(alphaField, row.data(), bitCount, image->Width, out);
        }
      }
      break;
    }
  }
  if (!decoded) {
    delete image;
    return Refuse(0);
  }
  if (profile != nullptr) ConvertToSrgb(*profile, pixels, count);  // an invalid profile leaves sRGB
  if (alpha && IsTranslucent(pixels, count))
    CompositeOverWhite(pixels, count);
  else if (alpha)
    DropAlpha(pixels, count);
  return Register(image);
}

HBITMAP FinishPixelStore(HBITMAP handle, const ColorProfile* profile) {
  PixelImage* store = LiveImage(handle);
  if (store == nullptr || store->Device) return nullptr;
  if (Indexed(store->Header.biBitCount)) {
    // The colours live in the table alone.
    if (profile != nullptr && store->ColorCount > 0) {
      uint32_t table[256];
      std::memcpy(table, store->Colors.data(), store->ColorCount * sizeof(RGBQUAD));
      if (ConvertToSrgb(*profile, table, store->ColorCount)) {
        DropAlpha(table, store->ColorCount);
        std::memcpy(store->Colors.data(), table, store->ColorCount * sizeof(RGBQUAD));
      }
    }
    return nullptr;
  }

  const ColorField alphaField = FieldOfMask(store->AlphaMask);
  bool translucent = false;
  if (store->AlphaMask != 0) {
    std::vector<uint32_t> argb(static_cast<size_t>(store->Width));
    bool seen = false, notOpaque = false;
    for (int32_t y = 0; y < store->Rows && !(seen && notOpaque); ++y) {
      PutAlpha(alphaField, store->Row(y), store->Header.biBitCount, store->Width, argb.data());
      for (uint32_t v : argb) {
        seen |= (v >> 24) != 0;
        notOpaque |= (v >> 24) != 0xFF;
      }
    }
    translucent = seen && notOpaque;
  }
  if (!translucent && profile == nullptr) return nullptr;

  PixelImage* image = NewDeviceImage(store->Width, store->Rows);
  if (image == nullptr) return nullptr;
  const PixelLayout layout = store->Layout();
  for (int32_t y = 0; y < store->Rows; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(image->Row(y));
    DecodeRow(layout, store->Row(y), store->Width, out);
    if (translucent) PutAlpha(alphaField, store->Row(y), store->Header.biBitCount, store->Width, out);
  }
  auto* pixels = reinterpret_cast<uint32_t*>(image->Bits);
  const size_t count = static_cast<size_t>(image->Size / 4);
  const bool converted = profile != nullptr && ConvertToSrgb(*profile, pixels, count);
  if (!translucent && !converted) {
    delete image;  // an invalid profile: the store shows the picture as it is
    return nullptr;
  }
  if (translucent) CompositeOverWhite(pixels, count);
  return Register(image);
}

HBITMAP CreateCompatibleBitmap(int32_t width, int32_t height) {
  PixelImage* image = NewDeviceImage(width, height);
  if (image == nullptr) return nullptr;
  FillDevice(*image, 0x00FFFFFF);
  return Register(image);
}

HBITMAP CreateMonochromeBitmap(int32_t width, int32_t height) {
  PixelImage* image = NewDeviceImage(width, height);
  if (image == nullptr) return nullptr;
  image->Monochrome = true;
  FillDevice(*image, 0x00FFFFFF);
  return Register(image);
}

bool IsDeviceImage(HBITMAP handle) {
  PixelImage* image = LiveImage(handle);
  return image != nullptr && image->Device;
}

int GetObject(HBITMAP handle, int size, void* record) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || record == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm{};
  bm.bmWidth = image->Width;
  bm.bmHeight = image->Rows;
  bm.bmPlanes = 1;
  if (image->Device) {
    bm.bmBitsPixel = image->Monochrome ? 1 : 32;
    bm.bmWidthBytes = image->Monochrome ? static_cast<int32_t>((int64_t{image->Width} + 15) / 16 * 2)
                                        : static_cast<int32_t>(int64_t{image->Width} * 4);
    std::memcpy(record, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  bm.bmBitsPixel = image->Header.biBitCount;
  bm.bmWidthBytes = static_cast<int32_t>(image->Stride);
  bm.bmBits = image->Bits;
  if (size < static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(record, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  DIBSECTION ds{};
  ds.dsBm = bm;
  ds.dsBmih = image->Header;
  if (image->Header.biCompression == BI_BITFIELDS) std::memcpy(ds.dsBitfields, image->Masks, sizeof ds.dsBitfields);
  std::memcpy(record, &ds, sizeof ds);
  return sizeof(DIBSECTION);
}

bool DeleteObject(HBITMAP handle) {
  if (!Unregister(handle)) return false;
  delete handle;
  return true;
}

int GetDIBColorTable(HBITMAP handle, uint32_t start, uint32_t count, RGBQUAD* colors) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || image->Device || colors == nullptr || start >= image->ColorCount) return 0;
  uint32_t n = std::min(count, image->ColorCount - start);
  std::memcpy(colors, image->Colors.data() + start, n * sizeof(RGBQUAD));
  return static_cast<int>(n);
}

int SetDIBColorTable(HBITMAP handle, uint32_t start, uint32_t count, const RGBQUAD* colors) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || image->Device || colors == nullptr || !Indexed(image->Header.biBitCount)) return 0;
  uint32_t most = 1u << image->Header.biBitCount;
  if (start >= most) return 0;
  uint32_t n = std::min(count, most - start);
  std::memcpy(image->Colors.data() + start, colors, n * sizeof(RGBQUAD));
  image->ColorCount = std::max(image->ColorCount, start + n);
  return static_cast<int>(n);
}

}  // namespace picvert
