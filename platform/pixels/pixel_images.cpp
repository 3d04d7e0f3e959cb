// Pixel stores, device images, their records and colour tables, and the
// error code and size limit of the pixel services.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

#include "platform/pixels/bitmap_descriptor.h"
#include "platform/pixels/pixel_image.h"
#include "platform/pixels/rle_decoder.h"

namespace picvert {

namespace {

thread_local int lastError = 0;
int64_t storeLimit = INT32_MAX;

// The images and palettes handed out and not yet deleted, each owned here.
template <class Object>
using Owners = std::unordered_map<const Object*, std::unique_ptr<Object>>;

struct LiveObjects {
  std::mutex Lock;
  Owners<PixelImage> Images;
  Owners<PixelPalette> Palettes;
};

LiveObjects& Registry() {
  // Never destroyed: objects still live at exit stay with the process, as
  // deleting them then would reach the spare-store cache after its end.
  static union Forever {
    Forever() : Objects() {}
    ~Forever() {}
    LiveObjects Objects;
  } forever;
  return forever.Objects;
}

template <class Object>
Object* Register(Owners<Object>& owners, std::unique_ptr<Object> object) {
  std::lock_guard lock(Registry().Lock);
  Object* handle = object.get();
  owners.emplace(handle, std::move(object));
  return handle;
}

HBITMAP Register(std::unique_ptr<PixelImage> image) { return Register(Registry().Images, std::move(image)); }

// The object, taken from the registry; null for a handle that isn't live. The
// caller destroys it outside the lock.
template <class Object>
std::unique_ptr<Object> Unregister(Owners<Object>& owners, const Object* handle) {
  std::lock_guard lock(Registry().Lock);
  auto it = owners.find(handle);
  if (it == owners.end()) return nullptr;
  std::unique_ptr<Object> object = std::move(it->second);
  owners.erase(it);
  return object;
}

template <class Object>
Object* Live(const Owners<Object>& owners, Object* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(Registry().Lock);
  return owners.contains(handle) ? handle : nullptr;
}

HBITMAP Refuse(int code) {
  SetLastError(code);
  return nullptr;
}

// A BITMAPINFO block taken apart and checked.
struct InfoBlock {
  BITMAPINFOHEADER Header{};
  BitmapDescriptor Layout;
  uint32_t Masks[3]{};
  const RGBQUAD* Colors = nullptr;
  uint32_t ColorCount = 0;
  int64_t Size = 0;
};

// Pixel stores take uncompressed rows; device images those, and the
// run-length encodings. Every other payload is its reader's to decode.
bool Builds(const BitmapDescriptor& d, bool decoding) {
  if (d.Compression == BI_ALPHABITFIELDS) return false;
  if (d.Encoding == PixelEncoding::Rows) return true;
  return decoding && (d.Encoding == PixelEncoding::Rle8 || d.Encoding == PixelEncoding::Rle4);
}

// 0 when the block describes an image we build; else the error code to leave
// (ENOMEM for sizes past the limit), or -1 for a refusal without a code.
int ParseInfo(const BITMAPINFOHEADER* info, bool decoding, InfoBlock& out) {
  if (info == nullptr) return -1;
  const BITMAPINFOHEADER& h = *info;
  if (h.biSize < kInfoHeaderSize || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1)
    return -1;
  out.Layout = DescribeBitmap(h);
  if (!Builds(out.Layout, decoding)) return -1;

  const auto* block = reinterpret_cast<const uint8_t*>(info);
  if (out.Layout.Masks) std::memcpy(out.Masks, block + kMasksAt, sizeof out.Masks);
  if (IsIndexedBitCount(h.biBitCount)) {
    uint32_t most = 1u << h.biBitCount;
    out.ColorCount = h.biClrUsed == 0 || h.biClrUsed > most ? most : h.biClrUsed;
    out.Colors = reinterpret_cast<const RGBQUAD*>(block + out.Layout.ColorTableAt);
  }

  out.Header = h;
  out.Header.biSize = kInfoHeaderSize;
  if (out.Layout.Stride > PixelStoreLimit()) return ENOMEM;
  out.Size = out.Layout.Stride * out.Layout.Rows;  // both below 2^31: no overflow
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
std::unique_ptr<PixelImage> Allocate(int64_t size, bool zeroed = true) {
  auto image = std::make_unique<PixelImage>();
  if (size >= kMappedFrom) {
    const auto bytes = static_cast<size_t>(size);
    if (!zeroed) image->MappedSize = static_cast<int64_t>(TakeSpare(bytes, &image->Bits));
    if (image->MappedSize == 0) image->MappedSize = static_cast<int64_t>(MapZeroed(bytes, &image->Bits));
  }
  if (image->MappedSize == 0) image->Bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (image->Bits == nullptr) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  image->Size = size;
  return image;
}

std::unique_ptr<PixelImage> NewDeviceImage(int32_t width, int32_t rows) {
  if (width <= 0 || rows <= 0) {
    SetLastError(0);
    return nullptr;
  }
  int64_t stride = int64_t{width} * 4;
  if (stride > PixelStoreLimit() || stride * rows > PixelStoreLimit()) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  std::unique_ptr<PixelImage> image = Allocate(stride * rows);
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

bool IsRunLength(const InfoBlock& block) {
  return block.Layout.Encoding == PixelEncoding::Rle8 || block.Layout.Encoding == PixelEncoding::Rle4;
}

// A device image of colour indices for run-length data, filled with `blank`,
// the index that shows black; null when a full table has no black entry for
// the pixels the data skip, or when the image can't be made: the caller then
// builds one of 32-bit pixels, which refuses as a device image does.
std::unique_ptr<PixelImage> NewIndexImage(const InfoBlock& block, uint8_t& blank) {
  if (!BlankIndex(block.Colors, block.ColorCount, &blank)) return nullptr;
  const int32_t width = block.Header.biWidth;
  // Limited as a 32-bit device image, which readers may still ask for.
  const int64_t stride32 = int64_t{width} * 4;
  if (stride32 > PixelStoreLimit() || stride32 * block.Layout.Rows > PixelStoreLimit()) return nullptr;
  std::unique_ptr<PixelImage> image = Allocate(int64_t{width} * block.Layout.Rows);
  if (image == nullptr) return nullptr;
  image->Device = true;
  image->HoldsIndices = true;
  image->Width = width;
  image->Rows = block.Layout.Rows;
  image->Stride = width;
  if (block.ColorCount > 0) std::memcpy(image->Colors.data(), block.Colors, block.ColorCount * sizeof(RGBQUAD));
  image->ColorCount = block.ColorCount;
  if (blank != 0) std::memset(image->Bits, blank, static_cast<size_t>(image->Size));
  return image;
}

// The index image decoded from all the data at once.
std::unique_ptr<PixelImage> DecodeRleToIndices(const InfoBlock& block, const uint8_t* data, size_t size) {
  uint8_t blank = 0;
  std::unique_ptr<PixelImage> image = NewIndexImage(block, blank);
  if (image != nullptr)
    DecodeRleIndices(data, size, block.Layout.Encoding == PixelEncoding::Rle4, image->Width, image->Rows, blank,
                     image->Bits);
  return image;
}

// Run-length data are read in pieces of this size: a piece always holds a
// whole command (258 bytes at most), and stays in the cache while it is decoded.
constexpr size_t kRlePiece = size_t{64} << 10;

// Decodes the data into the index image as `read` hands them in.
void DecodeRlePieces(PixelImage& image, bool rle4, uint8_t blank, size_t dataSize, const PixelDataReader& read) {
  RleIndexDecoder decoder(rle4, image.Width, image.Rows, blank, image.Bits);
  std::vector<uint8_t> piece(std::min(dataSize, kRlePiece));
  size_t held = 0, left = dataSize;
  while (!decoder.Done()) {
    const size_t n = std::min(piece.size() - held, left);
    if (n > 0) read(piece.data() + held, n);
    held += n;
    left -= n;
    const size_t taken = decoder.Decode(piece.data(), held, left == 0);
    if (taken < held) std::memmove(piece.data(), piece.data() + taken, held - taken);
    held -= taken;
  }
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

PixelImage* LiveImage(HBITMAP handle) { return Live(Registry().Images, handle); }
PixelPalette* LivePalette(HPALETTE handle) { return Live(Registry().Palettes, handle); }
HPALETTE RegisterPalette(std::unique_ptr<PixelPalette> palette) {
  return Register(Registry().Palettes, std::move(palette));
}

bool DeleteObject(HPALETTE palette) { return Unregister(Registry().Palettes, palette) != nullptr; }

size_t LiveObjectCount() {
  std::lock_guard lock(Registry().Lock);
  return Registry().Images.size() + Registry().Palettes.size();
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
  std::unique_ptr<PixelImage> image = Allocate(block.Size, zeroed);
  if (image == nullptr) return nullptr;
  image->Width = block.Header.biWidth;
  image->Rows = block.Layout.Rows;
  image->TopDown = block.Layout.TopDown;
  image->Header = block.Header;
  std::memcpy(image->Masks, block.Masks, sizeof image->Masks);
  if (block.ColorCount > 0) std::memcpy(image->Colors.data(), block.Colors, block.ColorCount * sizeof(RGBQUAD));
  image->ColorCount = block.ColorCount;
  image->Stride = block.Layout.Stride;
  if (bits != nullptr) *bits = image->Bits;
  return Register(std::move(image));
}

}  // namespace

HBITMAP CreateDIBSection(const BITMAPINFOHEADER* info, void** bits) { return NewPixelStore(info, bits, true); }

HBITMAP CreatePixelStoreToFill(const BITMAPINFOHEADER* info, void** bits) { return NewPixelStore(info, bits, false); }

void ReleaseSpareStores() {
  std::lock_guard lock(SpareLock());
  for (const SpareMapping& spare : Spares()) ::munmap(spare.Bits, spare.Length);
  Spares().clear();
}

HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, const void* data, size_t dataSize) {
  InfoBlock block;
  if (int refusal = ParseInfo(info, true, block); refusal != 0) return Refuse(refusal < 0 ? 0 : refusal);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr) dataSize = 0;
  const bool rle = IsRunLength(block);
  const bool rle4 = block.Layout.Encoding == PixelEncoding::Rle4;
  if (rle) {
    // One index a pixel beside the table: a quarter of the memory of 32-bit pixels.
    if (auto indexed = DecodeRleToIndices(block, bytes, dataSize)) return Register(std::move(indexed));
  }
  std::unique_ptr<PixelImage> image = NewDeviceImage(block.Header.biWidth, block.Layout.Rows);
  if (image == nullptr) return nullptr;
  auto* pixels = reinterpret_cast<uint32_t*>(image->Bits);
  if (rle) {
    DecodeRle(bytes, dataSize, rle4, image->Width, image->Rows, block.Colors, block.ColorCount, pixels);
    return Register(std::move(image));
  }
  const RowConverter converter(
      MakeLayout(block.Header.biBitCount, block.Header.biCompression, block.Masks, block.Colors, block.ColorCount));
  std::vector<uint8_t> row(static_cast<size_t>(block.Layout.Stride));
  for (int32_t k = 0; k < block.Layout.Rows; ++k) {
    // Rows the data don't reach read as zero bytes, as in a pixel store.
    uint64_t at = static_cast<uint64_t>(k) * static_cast<uint64_t>(block.Layout.Stride);
    size_t have = at >= dataSize ? 0 : std::min<uint64_t>(dataSize - at, row.size());
    std::fill(row.begin(), row.end(), uint8_t{0});
    if (have > 0) std::memcpy(row.data(), bytes + at, have);
    auto* out = reinterpret_cast<uint32_t*>(image->Row(block.Layout.TopDown ? k : block.Layout.Rows - 1 - k));
    converter.Decode(row.data(), image->Width, out);
  }
  return Register(std::move(image));
}

HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, size_t dataSize, const PixelDataReader& read) {
  InfoBlock block;
  if (int refusal = ParseInfo(info, true, block); refusal != 0) return Refuse(refusal < 0 ? 0 : refusal);
  uint8_t blank = 0;
  std::unique_ptr<PixelImage> indexed = IsRunLength(block) ? NewIndexImage(block, blank) : nullptr;
  if (indexed == nullptr) {
    // Rows, and run-length data drawn as 32-bit pixels, are decoded from all their data at once.
    std::vector<uint8_t> data(dataSize);
    if (dataSize > 0) read(data.data(), dataSize);
    return CreateDIBitmap(info, data.data(), dataSize);
  }
  DecodeRlePieces(*indexed, block.Layout.Encoding == PixelEncoding::Rle4, blank, dataSize, read);
  return Register(std::move(indexed));
}

HBITMAP CreateDeviceImage(int32_t width, int32_t height, uint32_t** pixels) {
  if (pixels != nullptr) *pixels = nullptr;
  std::unique_ptr<PixelImage> image = NewDeviceImage(width, height);
  if (image == nullptr) return nullptr;
  if (pixels != nullptr) *pixels = reinterpret_cast<uint32_t*>(image->Bits);
  return Register(std::move(image));
}

HBITMAP CreateCompatibleBitmap(int32_t width, int32_t height) {
  std::unique_ptr<PixelImage> image = NewDeviceImage(width, height);
  if (image == nullptr) return nullptr;
  FillDevice(*image, 0x00FFFFFF);
  return Register(std::move(image));
}

HBITMAP CreateMonochromeBitmap(int32_t width, int32_t height) {
  std::unique_ptr<PixelImage> image = NewDeviceImage(width, height);
  if (image == nullptr) return nullptr;
  image->Monochrome = true;
  FillDevice(*image, 0x00FFFFFF);
  return Register(std::move(image));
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

bool DeleteObject(HBITMAP handle) { return Unregister(Registry().Images, handle) != nullptr; }

int GetDIBColorTable(HBITMAP handle, uint32_t start, uint32_t count, RGBQUAD* colors) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || image->Device || colors == nullptr || start >= image->ColorCount) return 0;
  uint32_t n = std::min(count, image->ColorCount - start);
  std::memcpy(colors, image->Colors.data() + start, n * sizeof(RGBQUAD));
  return static_cast<int>(n);
}

int SetDIBColorTable(HBITMAP handle, uint32_t start, uint32_t count, const RGBQUAD* colors) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || image->Device || colors == nullptr || !IsIndexedBitCount(image->Header.biBitCount)) return 0;
  uint32_t most = 1u << image->Header.biBitCount;
  if (start >= most) return 0;
  uint32_t n = std::min(count, most - start);
  std::memcpy(image->Colors.data() + start, colors, n * sizeof(RGBQUAD));
  image->ColorCount = std::max(image->ColorCount, start + n);
  return static_cast<int>(n);
}

}  // namespace picvert
