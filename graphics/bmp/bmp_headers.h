#pragma once
// The parts of a BMP file before its pixel data: file header, core or info
// header, masks and colour table, read with exact counts and kept in one block
// laid out as a BITMAPINFO.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pixels/bitmap_descriptor.h"
#include "platform/pixels/pixel_records.h"
#include "platform/pixels/pixel_services.h"

namespace picvert {

class TStream;

// Reads from the image's stream, counting every byte from the file header on,
// so that offsets in the file can be checked against what has been read.
class BmpSource {
public:
  // total: the bytes from the file header to the end of the stream.
  BmpSource(TStream& stream, int64_t total) : stream_(&stream), total_(total) {}

  // Raises EReadError ("Stream read error") unless all count bytes arrive.
  void ReadExactly(void* buffer, int64_t count);
  // Passes over count bytes; they must be there.
  void Skip(int64_t count);
  // Reads on from another stream standing where this one stands in the file.
  void SwitchTo(TStream& stream) { stream_ = &stream; }

  TStream& Stream() { return *stream_; }
  int64_t Consumed() const { return consumed_; }
  int64_t Total() const { return total_; }
  // What is left for the rest of the image: the budget.
  int64_t Remaining() const { return total_ - consumed_; }

private:
  TStream* stream_;
  int64_t total_;
  int64_t consumed_ = 0;
};

// The header, room for 16 bytes of masks and for 256 colour entries, as the
// pixel services expect them. Zero-filled, so unread table entries are black
// and the fields a short header leaves out are zero.
class BmpHeaderBlock {
public:
  static constexpr size_t kTail = 16 + 256 * sizeof(RGBQUAD);

  explicit BmpHeaderBlock(uint32_t headerSize);

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words_.get()); }
  uint32_t HeaderSize() const { return headerSize_; }
  BITMAPINFOHEADER& Info() { return *reinterpret_cast<BITMAPINFOHEADER*>(words_.get()); }
  const BITMAPINFOHEADER* InfoBlock() const { return reinterpret_cast<const BITMAPINFOHEADER*>(words_.get()); }

  // A field of a longer header, or 0 when the header is too short to hold it.
  uint32_t FieldAt(uint32_t offset) const;

private:
  uint32_t headerSize_;  // S', 40 for a core header
  std::unique_ptr<uint32_t[]> words_;
};

struct BmpHeaders {
  BITMAPFILEHEADER File{};
  uint32_t StatedSize = 0;  // S as the file gives it
  bool Core = false;
  bool ShortOs2 = false;  // an OS/2 2.x header cut before its 40th byte, widened to 40
  std::unique_ptr<BmpHeaderBlock> Block;
  // What the header says, worked out once when it has been read (a core
  // header as its widened 40-byte form).
  BitmapDescriptor Layout;
  uint32_t ColorCount = 0;  // C: table entries in the block (256 at most)

  RGBQUAD* Colors() { return reinterpret_cast<RGBQUAD*>(Block->Bytes() + Layout.ColorTableAt); }
};

// File header; raises EInvalidGraphic without the signature.
void ReadFileHeader(BmpSource& source, BmpHeaders& headers);
// Header size and header; a core header, and an OS/2 2.x header of 16 to 39
// bytes, are widened to a 40-byte info header. A header that can't be
// complete, and a short OS/2 header with a compression OS/2 doesn't have at
// its bit count, raise EReadError.
void ReadHeader(BmpSource& source, BmpHeaders& headers);
// The 12 mask bytes after a 40-byte bit-field header (16 with alpha), when there are any.
void ReadMasks(BmpSource& source, BmpHeaders& headers);
// The colour table, then the source is moved to where the pixel data start:
// right after the table, or at bfOffBits when it is plausible and the pixels
// fit in the file after it. An offset that would cut the table cuts it only
// when it alone leaves room for the pixels.
void ReadColorTable(BmpSource& source, BmpHeaders& headers);
// Turns a core header's three-byte entries into the four-byte ones the pixel services take.
void WidenCoreTable(BmpHeaders& headers);

// The bytes of an uncompressed image's first row without its padding (0 for
// a width below 1): less pixel data than this is no picture at all.
inline int64_t FirstRowBytes(const BitmapDescriptor& layout) {
  return layout.Width <= 0 ? 0 : (int64_t{layout.Width} * layout.BitCount + 7) / 8;
}

// The descriptor of the BMP file that starts at the stream's position, read
// with the reader's own checks; the position is put back. False when no BMP
// header can be read there.
bool PeekBitmapDescriptor(TStream& stream, BitmapDescriptor& layout);

// Where the ICC profile that a V5 header embeds lies in the file (offset from
// the file header's first byte), or false when there is none, or none that
// lies wholly inside the file's fileSize bytes. A linked profile is never used.
bool EmbeddedProfilePlace(BmpHeaderBlock& block, int64_t fileSize, int64_t& offset, int64_t& size);

}  // namespace picvert
