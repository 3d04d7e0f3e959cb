/*
 * Builds BMP files in memory from a BmpSpec for tests, and computes the colours a decoder should
 * report for the same spec. WriteBmp calls EncodePixels, which takes the pixel bytes verbatim from
 * pixelData or else picks RLE8/RLE4, OS/2 RLE24, Huffman 1D or plain rows from the compression and
 * bit count. It then lays out the file header, info header, separate masks, colour table and gap
 * at PixelDataOffset, appends the profile and trailing bytes, and may cut the result short.
 * ExpectedColors follows the same choices and, for plain rows, decodes the bytes EncodePixels
 * made. RleBuilder writes RLE codes by hand, and CountRleCodes tallies the codes in an RLE stream.
 */
#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace picvert::testing {

namespace {

// These are the values written to the compression field. kBitFields with 1 bit per pixel selects
// Huffman here, and kRle24 counts only at 24 bits.
constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3, kRle24 = 4, kAlphaBitFields = 6;

// All multi-byte fields are written low byte first.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

bool IsRle(const BmpSpec& s) { return s.compression == kRle8 || s.compression == kRle4; }
bool IsRle24(const BmpSpec& s) { return s.compression == kRle24 && s.bitCount == 24; }
bool IsHuffman(const BmpSpec& s) { return s.compression == kBitFields && s.bitCount == 1; }
bool HasFields(const BmpSpec& s) {
  return (s.compression == kBitFields || s.compression == kAlphaBitFields) && (s.bitCount == 16 || s.bitCount == 32);
}
bool IsCore(const BmpSpec& s) { return s.headerSize == 12; }
// An explicit tableEntrySize wins; otherwise entries take 3 bytes after a 12-byte core header and
// 4 bytes after any other header.
int EntrySize(const BmpSpec& s) { return s.tableEntrySize != 0 ? s.tableEntrySize : IsCore(s) ? 3 : 4; }
// Separate masks follow the header only for a 40-byte header with bit fields: 12 bytes for RGB, 16
// bytes with the alpha mask. Longer headers hold the masks inside.
size_t MaskBytesAfterHeader(const BmpSpec& s) {
  if (s.headerSize != 40 || !HasFields(s)) return 0;
  return s.compression == kAlphaBitFields ? 16 : 12;
}
// A negative height means top-down rows. The value is widened before std::abs so that the most
// negative height has a magnitude that fits.
uint32_t Rows(const BmpSpec& s) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(s.height))); }
// A palette of 2^bitCount entries counts as the default for 1 to 8 bits; other depths have no
// default.
uint32_t DefaultCount(int bitCount) { return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0; }

// The masks that decide a 16- or 32-bit pixel's colour.
std::array<uint32_t, 3> EffectiveMasks(const BmpSpec& s) {
  // The spec's masks apply only when HasFields holds; otherwise 16-bit pixels use 5-5-5 and 32-bit
  // pixels use 8-8-8.
  if (HasFields(s)) return s.masks;
  if (s.bitCount == 16) return {0x7C00, 0x03E0, 0x001F};
  return {0xFF0000, 0x00FF00, 0x0000FF};
}

// Widens a field to 8 bits by repeating its high bits (wider fields keep their top 8).
uint8_t Widen(uint32_t value, int width) {
  if (width <= 0) return 0;
  if (width >= 8) return static_cast<uint8_t>(value >> (width - 8));
  uint32_t out = 0;
  int left = 8;
  while (left > 0) {
    if (left >= width) {
      out |= value << (left - width);
      left -= width;
    } else {
      out |= value >> (width - left);
      left = 0;
    }
  }
  return static_cast<uint8_t>(out);
}

// A zero mask returns 0 early, because std::countr_zero(0) is 32 and shifting by 32 would be
// undefined.
uint32_t FieldOf(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  return (pixel & mask) >> std::countr_zero(mask);
}

uint32_t ColorFromMasks(uint32_t pixel, const std::array<uint32_t, 3>& m) {
  // Each channel is cut out by its mask and widened to 8 bits, giving 0xRRGGBB.
  const uint32_t r = Widen(FieldOf(pixel, m[0]), std::popcount(m[0]));
  const uint32_t g = Widen(FieldOf(pixel, m[1]), std::popcount(m[1]));
  const uint32_t b = Widen(FieldOf(pixel, m[2]), std::popcount(m[2]));
  return r << 16 | g << 8 | b;
}

// The inverse for writing: the channel's top bits, and for fields wider than 8 bits its value shifted up.
uint32_t ChannelToField(uint8_t channel, uint32_t mask) {
  if (mask == 0) return 0;
  const int width = std::popcount(mask);
  const uint32_t v = width >= 8 ? uint32_t{channel} << (width - 8) : uint32_t{channel} >> (8 - width);
  return (v << std::countr_zero(mask)) & mask;
}

uint32_t PixelFromColor(uint32_t rgb, const std::array<uint32_t, 3>& m) {
  return ChannelToField(static_cast<uint8_t>(rgb >> 16), m[0]) | ChannelToField(static_cast<uint8_t>(rgb >> 8), m[1]) |
         ChannelToField(static_cast<uint8_t>(rgb), m[2]);
}

// With no alpha mask the field is 0. A pixel with no entry in alphas is written opaque (0xFF).
uint32_t AlphaField(const BmpSpec& s, size_t i) {
  if (s.alphaMask == 0) return 0;
  return ChannelToField(i < s.alphas.size() ? s.alphas[i] : 0xFF, s.alphaMask);
}

// Row r of the file (0 = first stored) shows logical row (0 = top):
uint32_t LogicalRow(const BmpSpec& s, uint32_t stored) {
  return s.height > 0 ? Rows(s) - 1 - stored : stored;
}

// Rows are zero-padded to RowStride. A pixel past the end of s.pixels is written as 0, and a width
// of zero or less yields empty rows.
std::vector<uint8_t> EncodeUncompressed(const BmpSpec& s) {
  const uint32_t w = s.width > 0 ? static_cast<uint32_t>(s.width) : 0;
  const size_t stride = RowStride(s.width, s.bitCount);
  std::vector<uint8_t> out(stride * Rows(s), 0);
  const auto masks = EffectiveMasks(s);
  for (uint32_t stored = 0; stored < Rows(s); ++stored) {
    uint8_t* row = out.data() + stored * stride;
    const uint32_t y = LogicalRow(s, stored);
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint32_t v = i < s.pixels.size() ? s.pixels[i] : 0;
      switch (s.bitCount) {
        case 1: case 2: case 4: case 8: {
          const size_t bit = static_cast<size_t>(x) * s.bitCount;
          const int shift = 8 - s.bitCount - static_cast<int>(bit % 8);
          // Indices are packed from the high bits down; at 4 bits, x=2 goes to the high nibble of
          // byte 1 (shift 4) and x=3 to its low nibble (shift 0).
          row[bit / 8] |= static_cast<uint8_t>((v & ((1u << s.bitCount) - 1)) << shift);
          break;
        }
        case 16: {
          const uint32_t p = PixelFromColor(v, masks) | AlphaField(s, i);
          row[x * 2] = static_cast<uint8_t>(p);
          row[x * 2 + 1] = static_cast<uint8_t>(p >> 8);
          break;
        }
        case 24:
          // The 0xRRGGBB value is stored as blue, green, red.
          row[x * 3] = static_cast<uint8_t>(v);
          row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
          break;
        case 32: {
          const uint32_t p = PixelFromColor(v, masks) | AlphaField(s, i);
          for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<uint8_t>(p >> (8 * k));
          break;
        }
        case 64: {
          // 64-bit pixels take four int16 channels from s.wide, each written low byte first; a
          // missing entry is all zero.
          const std::array<int16_t, 4> c = i < s.wide.size() ? s.wide[i] : std::array<int16_t, 4>{};
          for (int k = 0; k < 4; ++k) {
            row[x * 8 + 2 * k] = static_cast<uint8_t>(c[k]);
            row[x * 8 + 2 * k + 1] = static_cast<uint8_t>(static_cast<uint16_t>(c[k]) >> 8);
          }
          break;
        }
        // Other bit counts leave the row zero-filled.
        default:
          break;
      }
    }
  }
  return out;
}

// An index past the table gives black, and the top byte of an entry is dropped.
uint32_t TableColor(const BmpSpec& s, uint32_t index) { return index < s.colors.size() ? s.colors[index] & 0xFFFFFF : 0; }

}  // namespace

// Rows are padded to a multiple of 32 bits; for example, width 3 at 24 bits gives (72 + 31) & ~31
// = 96 bits, or 12 bytes.
size_t RowStride(int32_t width, int bitCount) {
  if (width <= 0 || bitCount <= 0) return 0;
  return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) & ~size_t{31}) / 8;
}

std::vector<uint8_t> EncodePixels(const BmpSpec& s) {
  // pixelData, when set, overrides every encoder and is used unchanged.
  if (s.pixelData) return *s.pixelData;
  if (IsRle(s)) return EncodeRle(s.width, s.height, s.pixels, s.compression == kRle4, s.rleSkipIndex);
  if (IsRle24(s)) return EncodeRle24(s.width, s.height, s.pixels);
  if (IsHuffman(s)) {
    // White is the brighter of the first two table entries.
    auto brightness = [&](uint32_t i) {
      const uint32_t c = TableColor(s, i);
      return (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF);
    };
    // A pixel counts as white when its index bit equals the index of the brighter of entries 0 and
    // 1.
    return EncodeHuffman1D(s.width, s.height, s.pixels, brightness(1) > brightness(0) ? 1 : 0);
  }
  return EncodeUncompressed(s);
}

size_t PixelDataOffset(const BmpSpec& s) {
  // For example, a 40-byte header with 256 four-byte entries puts the pixels at 14 + 40 + 1024 =
  // 1078.
  return 14 + s.headerSize + MaskBytesAfterHeader(s) + s.colors.size() * EntrySize(s) + s.gap;
}

std::vector<uint8_t> WriteBmp(const BmpSpec& s) {
  const std::vector<uint8_t> pixels = EncodePixels(s);
  const size_t offset = PixelDataOffset(s);
  std::vector<uint8_t> out;
  out.reserve(offset + pixels.size() + s.profile.size() + s.trailing);
  // File header.
  Put16(out, 0x4D42);
  // The size field counts the profile and trailing bytes. It is computed before any cutTo, so a
  // cut file still states the full size.
  Put32(out, static_cast<uint32_t>(offset + pixels.size() + s.profile.size() + s.trailing));
  Put32(out, 0);
  Put32(out, s.offBits.value_or(static_cast<uint32_t>(offset)));
  // Header.
  if (IsCore(s)) {
    // The 12-byte core header holds width and height in 16 bits each.
    Put32(out, 12);
    Put16(out, static_cast<uint16_t>(s.width));
    Put16(out, static_cast<uint16_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bitCount);
  } else {
    const size_t start = out.size();
    Put32(out, s.headerSize);
    Put32(out, static_cast<uint32_t>(s.width));
    Put32(out, static_cast<uint32_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bitCount);
    Put32(out, s.compression);
    Put32(out, s.sizeImage.value_or(static_cast<uint32_t>(pixels.size())));
    Put32(out, static_cast<uint32_t>(s.xPelsPerMeter));
    Put32(out, static_cast<uint32_t>(s.yPelsPerMeter));
    const uint32_t count = static_cast<uint32_t>(s.colors.size());
    // clrUsed is 0 when the table has the default size, such as 256 entries at 8 bits; a 16-entry
    // table at 8 bits writes 16.
    Put32(out, s.clrUsed.value_or(count == DefaultCount(s.bitCount) ? 0 : count));
    Put32(out, s.clrImportant);
    if (s.headerSize >= 52) {
      for (uint32_t m : s.masks) Put32(out, m);
    }
    if (s.headerSize >= 56) Put32(out, s.alphaMask);
    out.resize(start + s.headerSize, 0);  // a header shorter than 40 is cut, a longer one zero-filled
    if (s.headerSize >= 124) {
      // The fields at offsets 56, 108, 112 and 116 are written after the resize, so they land
      // inside the zero-filled part of a long header.
      auto at = [&](size_t field, uint32_t v) { std::memcpy(out.data() + start + field, &v, 4); };
      const size_t profileAt = offset + pixels.size();
      at(56, s.csType);
      at(108, s.intent);
      // The profile comes right after the pixel data. Its offset is counted from the start of the
      // info header, hence the 14 bytes of the file header are taken off.
      at(112, s.profileData.value_or(s.profile.empty() ? 0 : static_cast<uint32_t>(profileAt - 14)));
      at(116, s.profileSize.value_or(static_cast<uint32_t>(s.profile.size())));
    }
  }
  if (MaskBytesAfterHeader(s) > 0) {
    for (uint32_t m : s.masks) Put32(out, m);
    if (MaskBytesAfterHeader(s) == 16) Put32(out, s.alphaMask);
  }
  for (uint32_t c : s.colors) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c >> 16));
    if (EntrySize(s) == 4) out.push_back(0);
  }
  // The gap and trailing fill use fixed bytes of their own, so a reader that takes them as pixels
  // or header shows up as wrong colours.
  out.insert(out.end(), s.gap, 0xEE);
  out.insert(out.end(), pixels.begin(), pixels.end());
  out.insert(out.end(), s.profile.begin(), s.profile.end());
  out.insert(out.end(), s.trailing, 0xDD);
  // cutTo truncates the finished file, headers included, and only when it is shorter than the
  // file.
  if (s.cutTo && *s.cutTo < out.size()) out.resize(*s.cutTo);
  return out;
}

// Gives the colour of each logical pixel, row-major from the top, that a decoder should produce.
std::vector<uint32_t> ExpectedColors(const BmpSpec& s) {
  const uint32_t w = s.width > 0 ? static_cast<uint32_t>(s.width) : 0;
  const uint32_t h = Rows(s);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
  if (IsRle(s)) {
    for (size_t i = 0; i < out.size() && i < s.pixels.size(); ++i) {
      const uint32_t index = s.pixels[i];
      // Pixels that hold the skip index expect 0 (black), the colour an RLE delta leaves behind.
      out[i] = static_cast<int64_t>(index) == s.rleSkipIndex ? 0 : TableColor(s, index);
    }
    return out;
  }
  if (IsRle24(s)) {
    for (size_t i = 0; i < out.size() && i < s.pixels.size(); ++i) out[i] = s.pixels[i] & 0xFFFFFF;
    return out;
  }
  if (IsHuffman(s)) {
    // Only the low bit of each index reaches the Huffman encoder, so the colour comes from table
    // entry 0 or 1.
    for (size_t i = 0; i < out.size() && i < s.pixels.size(); ++i) out[i] = TableColor(s, s.pixels[i] & 1);
    return out;
  }
  // Decoding the bytes EncodePixels made means the expected colours carry the same mask rounding,
  // packing and any verbatim pixelData.
  std::vector<uint8_t> bytes = EncodePixels(s);
  const size_t stride = RowStride(s.width, s.bitCount);
  // Pixel data shorter than the rows need is read as zeros.
  bytes.resize(std::max(bytes.size(), stride * h), 0);
  if (s.cutTo) {
    const size_t start = PixelDataOffset(s);
    // For example, pixels at 1078 and a cut at 1100 keep 22 bytes; everything after them is
    // expected as zero.
    const size_t kept = *s.cutTo > start ? *s.cutTo - start : 0;
    if (kept < bytes.size()) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(kept), bytes.end(), 0);
  }
  const auto masks = EffectiveMasks(s);
  for (uint32_t stored = 0; stored < h; ++stored) {
    const uint8_t* row = bytes.data() + stored * stride;
    const uint32_t y = LogicalRow(s, stored);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t color = 0;
      switch (s.bitCount) {
        case 1: case 2: case 4: case 8: {
          const size_t bit = static_cast<size_t>(x) * s.bitCount;
          const int shift = 8 - s.bitCount - static_cast<int>(bit % 8);
          color = TableColor(s, (row[bit / 8] >> shift) & ((1u << s.bitCount) - 1));
          break;
        }
        case 16: color = ColorFromMasks(Get16(row + x * 2), masks); break;
        case 24: color = row[x * 3] | uint32_t{row[x * 3 + 1]} << 8 | uint32_t{row[x * 3 + 2]} << 16; break;
        case 32: color = ColorFromMasks(Get32(row + x * 4), masks); break;
        // Bit counts not handled here, such as 64, expect 0.
        default: break;
      }
      out[static_cast<size_t>(y) * w + x] = color;
    }
  }
  return out;
}

// ---- RLE ----

RleBuilder& RleBuilder::Run(uint8_t count, uint8_t value) {
  // An encoded run is a count followed by the value (for RLE4, two nibbles that alternate).
  bytes_.push_back(count);
  bytes_.push_back(value);
  return *this;
}

// The escape is 0 followed by the index count; RLE4 packs two indices per byte, high nibble first.
// For example, 5 indices take 3 bytes plus 1 pad byte.
RleBuilder& RleBuilder::Absolute(const std::vector<uint8_t>& indices) {
  bytes_.push_back(0);
  bytes_.push_back(static_cast<uint8_t>(indices.size()));
  size_t written = 0;
  if (rle4_) {
    for (size_t i = 0; i < indices.size(); i += 2) {
      const uint8_t hi = indices[i] & 0x0F;
      const uint8_t lo = i + 1 < indices.size() ? indices[i + 1] & 0x0F : 0;
      bytes_.push_back(static_cast<uint8_t>(hi << 4 | lo));
      ++written;
    }
  } else {
    bytes_.insert(bytes_.end(), indices.begin(), indices.end());
    written = indices.size();
  }
  // The data bytes of an absolute run are padded to an even count.
  if (written & 1) bytes_.push_back(0);
  return *this;
}

RleBuilder& RleBuilder::EndOfLine() { return Run(0, 0); }
RleBuilder& RleBuilder::EndOfBitmap() { return Run(0, 1); }

// The delta escape is followed by the rightward and upward steps.
RleBuilder& RleBuilder::Delta(uint8_t dx, uint8_t dy) {
  Run(0, 2);
  bytes_.push_back(dx);
  bytes_.push_back(dy);
  return *this;
}

// Raw appends bytes unchecked, for streams that no encoder would make.
RleBuilder& RleBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

namespace {

// Encodes one span of pixels without skips.
void EncodeSpan(RleBuilder& out, const uint32_t* p, size_t n, bool rle4) {
  // Length of the run at i: equal values (RLE8), or two alternating values (RLE4).
  auto runAt = [&](size_t i) {
    // For RLE4 a run may alternate two values; for example, 1,2,1,2,1 gives a run of 5 from i. At
    // the last pixel, b falls back to a.
    const uint32_t a = p[i];
    const uint32_t b = rle4 && i + 1 < n ? p[i + 1] : a;
    size_t j = i;
    while (j < n && j - i < 255 && p[j] == (((j - i) & 1) ? b : a)) ++j;
    return j - i;
  };
  auto runValue = [&](size_t i, size_t len) {
    if (!rle4) return static_cast<uint8_t>(p[i]);
    const uint32_t b = len > 1 ? p[i + 1] : 0;
    // A single RLE4 pixel leaves the low nibble 0.
    return static_cast<uint8_t>((p[i] & 0x0F) << 4 | (b & 0x0F));
  };
  // An RLE4 run shorter than 3, or an RLE8 run shorter than 2, is not worth a run code.
  const size_t minRun = rle4 ? 3 : 2;
  size_t i = 0;
  while (i < n) {
    const size_t run = runAt(i);
    // A run that reaches the end of the span is emitted even if it is short, because no literal
    // could follow it.
    if (run >= minRun || run == n - i) {
      out.Run(static_cast<uint8_t>(run), runValue(i, run));
      i += run;
      continue;
    }
    size_t k = i;
    while (k < n && k - i < 255 && (k == i || runAt(k) < minRun)) ++k;
    const size_t literal = k - i;
    // Absolute mode needs at least 3 indices, because counts 0, 1 and 2 after the zero byte are
    // the line, bitmap and delta escapes; shorter literals become runs of 1.
    if (literal >= 3) {
      std::vector<uint8_t> indices(p + i, p + k);
      out.Absolute(indices);
    } else {
      for (size_t m = i; m < k; ++m) out.Run(1, runValue(m, 1));
    }
    i = k;
  }
}

// Steps over 255 are split, and only the first delta carries dy; for example, dx 300 with dy 1
// gives (255,1) then (45,0). The do-loop emits at least one delta, so dx 0 with dy 1 still moves
// up.
void EmitDelta(RleBuilder& out, size_t dx, uint8_t dy) {
  do {
    const uint8_t step = static_cast<uint8_t>(std::min<size_t>(dx, 255));
    out.Delta(step, dy);
    dx -= step;
    dy = 0;
  } while (dx > 0);
}

}  // namespace

// Pixels equal to skipIndex (when it is 0 or more) are passed over with deltas and left unwritten;
// runs of other pixels go through EncodeSpan.
std::vector<uint8_t> EncodeRle(int32_t width, int32_t height, const std::vector<uint32_t>& indices, bool rle4,
                               int skipIndex) {
  RleBuilder out(rle4);
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = static_cast<size_t>(std::abs(static_cast<int64_t>(height)));
  // The indices are copied into file order first, so bottom-up and top-down specs share one loop.
  std::vector<uint32_t> rows(w * h, 0);  // file order
  for (size_t stored = 0; stored < h; ++stored) {
    const size_t y = height > 0 ? h - 1 - stored : stored;
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      rows[stored * w + x] = i < indices.size() ? indices[i] : 0;
    }
  }
  auto skipped = [&](size_t i) { return skipIndex >= 0 && rows[i] == static_cast<uint32_t>(skipIndex); };
  auto restSkipped = [&](size_t from) {
    for (size_t i = from; i < rows.size(); ++i) {
      if (!skipped(i)) return false;
    }
    return true;
  };
  size_t startX = 0;
  for (size_t stored = 0; stored < h; ++stored) {
    const uint32_t* row = rows.data() + stored * w;
    size_t x = startX;
    while (x < w) {
      size_t e = x;
      if (skipped(stored * w + x)) {
        while (e < w && skipped(stored * w + e)) ++e;
        // Skipped pixels at the end of a row need no code; the end-of-line or delta that follows
        // covers them.
        if (e == w) break;  // the rest of the row is skipped
        EmitDelta(out, e - x, 0);
      } else {
        while (e < w && !skipped(stored * w + e)) ++e;
        EncodeSpan(out, row + x, e - x, rle4);
      }
      x = e;
    }
    // On the last row, or when every remaining pixel is skipped, only the end-of-bitmap code
    // follows.
    if (stored + 1 == h || restSkipped(stored * w + x)) break;
    // Where the rest of this row is skipped, a delta up can land on the next row's first pixel.
    size_t next = 0;
    while (next < w && skipped((stored + 1) * w + next)) ++next;
    // A delta moves right and up but never left, so it can replace the end-of-line only when the
    // row ended in a skip and the next row's first kept pixel is at or right of x.
    if (x < w && next >= x && next < w) {
      EmitDelta(out, next - x, 1);
      startX = next;
    } else {
      out.EndOfLine();
      startX = 0;
    }
  }
  out.EndOfBitmap();
  return out.Bytes();
}

RleCodes CountRleCodes(const std::vector<uint8_t>& data, bool rle4) {
  RleCodes codes;
  // Each code starts with a byte pair; a count of 0 marks an escape, and any other count is a run.
  for (size_t i = 0; i + 1 < data.size();) {
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count != 0) {
      ++codes.Runs;
    } else if (value == 0) {
      ++codes.EndOfLines;
    } else if (value == 1) {
      ++codes.EndOfBitmaps;
    } else if (value == 2) {
      // The byte after the dx byte is dy; a nonzero dy counts as a delta up. The two step bytes
      // are then passed over.
      if (i + 1 < data.size() && data[i + 1] != 0) ++codes.DeltasUp;
      else ++codes.Deltas;
      i += 2;
    } else {
      // An RLE4 absolute run of n indices takes (n + 1) / 2 bytes; an odd byte count is followed
      // by one pad byte.
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      ++codes.Absolutes;
      if (bytes & 1) ++codes.PaddedAbsolutes;
      i += bytes + (bytes & 1);
    }
  }
  return codes;
}

// ---- OS/2 RLE24 and Huffman 1D ----

namespace {

// Maps a file-order row and column to the pixel in the top-down input; a pixel past the end reads
// as 0.
uint32_t StoredPixel(const std::vector<uint32_t>& values, int32_t width, int32_t height, size_t stored, size_t x) {
  const size_t h = static_cast<size_t>(std::abs(static_cast<int64_t>(height)));
  const size_t y = height > 0 ? h - 1 - stored : stored;
  const size_t i = y * static_cast<size_t>(width) + x;
  return i < values.size() ? values[i] : 0;
}

void PutColor(std::vector<uint8_t>& out, uint32_t rgb) {
  out.push_back(static_cast<uint8_t>(rgb));
  out.push_back(static_cast<uint8_t>(rgb >> 8));
  out.push_back(static_cast<uint8_t>(rgb >> 16));
}

// The fax Modified Huffman code, most significant bit first: terminating
// codes for 0 to 63, make-up codes for 64 to 1728 per colour, and shared
// make-up codes for 1792 to 2560.
const char* const kWhiteCodes[] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
const char* const kWhiteMakeUpCodes[] = {
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101",
    "011010110", "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011",
};
const char* const kBlackCodes[] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111", "00000101000",
    "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101", "000001101000", "000001101001",
    "000001101010", "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
};
const char* const kBlackMakeUpCodes[] = {
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100", "000000110101", "0000001101100",
    "0000001101101", "0000001001010", "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};
const char* const kSharedMakeUpCodes[] = {
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101", "000000010110",
    "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};

// Writes bit strings high bit first, starting a new zeroed byte whenever the bit count reaches a
// multiple of 8.
class BitWriter {
public:
  void Put(const char* bits) {
    for (const char* b = bits; *b != '\0'; ++b) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (*b == '1') bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Moves to the next byte boundary, so each row starts on a fresh byte.
  void Align() { used_ = bytes_.size() * 8; }
  std::vector<uint8_t> Bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

void PutRun(BitWriter& out, size_t run, bool black) {
  // For example, a run of 3000 writes the 2560 code, the two zero terminators, then the 384
  // make-up code and the terminator for 56, since 2560 + 384 + 56 = 3000.
  while (run >= 2560 + 64) {  // longest make-up code, then a run of 0 of the same colour
    out.Put(kSharedMakeUpCodes[12]);
    out.Put(black ? kBlackCodes[0] : kWhiteCodes[0]);
    run -= 2560;
    // The 0 run above gave the turn to the other colour: give it back.
    out.Put(black ? kWhiteCodes[0] : kBlackCodes[0]);
  }
  if (run >= 1792) {
    // For example, a run of 2000 takes the shared code at index (2000 − 1792) / 64 = 3, which
    // stands for 1984, and leaves 16 for the terminator.
    out.Put(kSharedMakeUpCodes[(run - 1792) / 64]);
    run %= 64;
  } else if (run >= 64) {
    // For example, a run of 200 uses make-up index 200 / 64 − 1 = 2, which stands for 192, and
    // leaves 8.
    out.Put(black ? kBlackMakeUpCodes[run / 64 - 1] : kWhiteMakeUpCodes[run / 64 - 1]);
    run %= 64;
  }
  out.Put(black ? kBlackCodes[run] : kWhiteCodes[run]);
}

}  // namespace

// Encodes 24-bit rows as runs of 2 to 255 equal colours, absolute blocks, or single runs of 1.
// Colours are written as blue, green, red; rows are separated by end-of-line codes, and an
// end-of-bitmap code follows the last row.
std::vector<uint8_t> EncodeRle24(int32_t width, int32_t height, const std::vector<uint32_t>& colors) {
  std::vector<uint8_t> out;
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = static_cast<size_t>(std::abs(static_cast<int64_t>(height)));
  for (size_t stored = 0; stored < h; ++stored) {
    std::vector<uint32_t> row(w);
    for (size_t x = 0; x < w; ++x) row[x] = StoredPixel(colors, width, height, stored, x) & 0xFFFFFF;
    size_t x = 0;
    while (x < w) {
      size_t run = 1;
      while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
      if (run >= 2) {
        out.push_back(static_cast<uint8_t>(run));
        PutColor(out, row[x]);
        x += run;
        continue;
      }
      // Pixels up to the next pair of equal ones go into an absolute run when there are 3 or more.
      size_t end = x + 1;
      while (end < w && end - x < 255 && !(end + 1 < w && row[end] == row[end + 1])) ++end;
      if (end - x >= 3) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(end - x));
        for (size_t k = x; k < end; ++k) PutColor(out, row[k]);
        // Three bytes per pixel make an odd byte count when the pixel count is odd; for example, 3
        // pixels give 9 bytes and 1 pad byte.
        if ((end - x) * 3 % 2 == 1) out.push_back(0);
      } else {
        for (size_t k = x; k < end; ++k) {
          out.push_back(1);
          PutColor(out, row[k]);
        }
      }
      x = end;
    }
    if (stored + 1 < h) {
      out.push_back(0);
      out.push_back(0);
    }
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

// Each row is coded as alternating white and black runs, starting with white. Rows are separated
// only by the byte alignment; no line codes are written.
std::vector<uint8_t> EncodeHuffman1D(int32_t width, int32_t height, const std::vector<uint32_t>& indices,
                                     uint32_t whiteIndex) {
  BitWriter out;
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = static_cast<size_t>(std::abs(static_cast<int64_t>(height)));
  for (size_t stored = 0; stored < h; ++stored) {
    bool black = false;
    size_t x = 0;
    while (x < w) {
      size_t run = 0;
      while (x + run < w && ((StoredPixel(indices, width, height, stored, x + run) & 1) != whiteIndex) == black) ++run;
      PutRun(out, run, black);
      x += run;
      black = !black;
    }
    out.Align();
  }
  return out.Bytes();
}

}  // namespace picvert::testing
