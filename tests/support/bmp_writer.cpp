#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace picvert::testing {

namespace {

constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3;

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
bool IsCore(const BmpSpec& s) { return s.headerSize == 12; }
int EntrySize(const BmpSpec& s) { return s.tableEntrySize != 0 ? s.tableEntrySize : IsCore(s) ? 3 : 4; }
bool MasksAfterHeader(const BmpSpec& s) {
  return s.headerSize == 40 && s.compression == kBitFields && (s.bitCount == 16 || s.bitCount == 32);
}
uint32_t Rows(const BmpSpec& s) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(s.height))); }
uint32_t DefaultCount(int bitCount) { return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0; }

// The masks that decide a 16- or 32-bit pixel's colour.
std::array<uint32_t, 3> EffectiveMasks(const BmpSpec& s) {
  if (s.compression == kBitFields) return s.masks;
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

uint32_t FieldOf(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  return (pixel & mask) >> std::countr_zero(mask);
}

uint32_t ColorFromMasks(uint32_t pixel, const std::array<uint32_t, 3>& m) {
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

// Row r of the file (0 = first stored) shows logical row (0 = top):
uint32_t LogicalRow(const BmpSpec& s, uint32_t stored) {
  return s.height > 0 ? Rows(s) - 1 - stored : stored;
}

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
          row[bit / 8] |= static_cast<uint8_t>((v & ((1u << s.bitCount) - 1)) << shift);
          break;
        }
        case 16: {
          const uint32_t p = PixelFromColor(v, masks);
          row[x * 2] = static_cast<uint8_t>(p);
          row[x * 2 + 1] = static_cast<uint8_t>(p >> 8);
          break;
        }
        case 24:
          row[x * 3] = static_cast<uint8_t>(v);
          row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
          break;
        case 32: {
          const uint32_t p = PixelFromColor(v, masks);
          for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<uint8_t>(p >> (8 * k));
          break;
        }
        default:
          break;
      }
    }
  }
  return out;
}

uint32_t TableColor(const BmpSpec& s, uint32_t index) { return index < s.colors.size() ? s.colors[index] & 0xFFFFFF : 0; }

}  // namespace

size_t RowStride(int32_t width, int bitCount) {
  if (width <= 0 || bitCount <= 0) return 0;
  return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) & ~size_t{31}) / 8;
}

std::vector<uint8_t> EncodePixels(const BmpSpec& s) {
  if (s.pixelData) return *s.pixelData;
  if (IsRle(s)) return EncodeRle(s.width, s.height, s.pixels, s.compression == kRle4, s.rleSkipIndex);
  return EncodeUncompressed(s);
}

size_t PixelDataOffset(const BmpSpec& s) {
  return 14 + s.headerSize + (MasksAfterHeader(s) ? 12 : 0) + s.colors.size() * EntrySize(s) + s.gap;
}

std::vector<uint8_t> WriteBmp(const BmpSpec& s) {
  const std::vector<uint8_t> pixels = EncodePixels(s);
  const size_t offset = PixelDataOffset(s);
  std::vector<uint8_t> out;
  out.reserve(offset + pixels.size() + s.trailing);
  // File header.
  Put16(out, 0x4D42);
  Put32(out, static_cast<uint32_t>(offset + pixels.size() + s.trailing));
  Put32(out, 0);
  Put32(out, s.offBits.value_or(static_cast<uint32_t>(offset)));
  // Header.
  if (IsCore(s)) {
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
    Put32(out, s.clrUsed.value_or(count == DefaultCount(s.bitCount) ? 0 : count));
    Put32(out, s.clrImportant);
    if (s.headerSize >= 52) {
      for (uint32_t m : s.masks) Put32(out, m);
    }
    out.resize(start + s.headerSize, 0);  // a header shorter than 40 is cut, a longer one zero-filled
  }
  if (MasksAfterHeader(s)) {
    for (uint32_t m : s.masks) Put32(out, m);
  }
  for (uint32_t c : s.colors) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c >> 16));
    if (EntrySize(s) == 4) out.push_back(0);
  }
  out.insert(out.end(), s.gap, 0xEE);
  out.insert(out.end(), pixels.begin(), pixels.end());
  out.insert(out.end(), s.trailing, 0xDD);
  if (s.cutTo && *s.cutTo < out.size()) out.resize(*s.cutTo);
  return out;
}

std::vector<uint32_t> ExpectedColors(const BmpSpec& s) {
  const uint32_t w = s.width > 0 ? static_cast<uint32_t>(s.width) : 0;
  const uint32_t h = Rows(s);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
  if (IsRle(s)) {
    for (size_t i = 0; i < out.size() && i < s.pixels.size(); ++i) {
      const uint32_t index = s.pixels[i];
      out[i] = static_cast<int64_t>(index) == s.rleSkipIndex ? 0 : TableColor(s, index);
    }
    return out;
  }
  std::vector<uint8_t> bytes = EncodePixels(s);
  const size_t stride = RowStride(s.width, s.bitCount);
  bytes.resize(std::max(bytes.size(), stride * h), 0);
  if (s.cutTo) {
    const size_t start = PixelDataOffset(s);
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
        default: break;
      }
      out[static_cast<size_t>(y) * w + x] = color;
    }
  }
  return out;
}

// ---- RLE ----

RleBuilder& RleBuilder::Run(uint8_t count, uint8_t value) {
  bytes_.push_back(count);
  bytes_.push_back(value);
  return *this;
}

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
  if (written & 1) bytes_.push_back(0);
  return *this;
}

RleBuilder& RleBuilder::EndOfLine() { return Run(0, 0); }
RleBuilder& RleBuilder::EndOfBitmap() { return Run(0, 1); }

RleBuilder& RleBuilder::Delta(uint8_t dx, uint8_t dy) {
  Run(0, 2);
  bytes_.push_back(dx);
  bytes_.push_back(dy);
  return *this;
}

RleBuilder& RleBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

namespace {

// Encodes one span of pixels without skips.
void EncodeSpan(RleBuilder& out, const uint32_t* p, size_t n, bool rle4) {
  // Length of the run at i: equal values (RLE8), or two alternating values (RLE4).
  auto runAt = [&](size_t i) {
    const uint32_t a = p[i];
    const uint32_t b = rle4 && i + 1 < n ? p[i + 1] : a;
    size_t j = i;
    while (j < n && j - i < 255 && p[j] == (((j - i) & 1) ? b : a)) ++j;
    return j - i;
  };
  auto runValue = [&](size_t i, size_t len) {
    if (!rle4) return static_cast<uint8_t>(p[i]);
    const uint32_t b = len > 1 ? p[i + 1] : 0;
    return static_cast<uint8_t>((p[i] & 0x0F) << 4 | (b & 0x0F));
  };
  const size_t minRun = rle4 ? 3 : 2;
  size_t i = 0;
  while (i < n) {
    const size_t run = runAt(i);
    if (run >= minRun || run == n - i) {
      out.Run(static_cast<uint8_t>(run), runValue(i, run));
      i += run;
      continue;
    }
    size_t k = i;
    while (k < n && k - i < 255 && (k == i || runAt(k) < minRun)) ++k;
    const size_t literal = k - i;
    if (literal >= 3) {
      std::vector<uint8_t> indices(p + i, p + k);
      out.Absolute(indices);
    } else {
      for (size_t m = i; m < k; ++m) out.Run(1, runValue(m, 1));
    }
    i = k;
  }
}

void EmitDelta(RleBuilder& out, size_t dx, uint8_t dy) {
  do {
    const uint8_t step = static_cast<uint8_t>(std::min<size_t>(dx, 255));
    out.Delta(step, dy);
    dx -= step;
    dy = 0;
  } while (dx > 0);
}

}  // namespace

std::vector<uint8_t> EncodeRle(int32_t width, int32_t height, const std::vector<uint32_t>& indices, bool rle4,
                               int skipIndex) {
  RleBuilder out(rle4);
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = static_cast<size_t>(std::abs(static_cast<int64_t>(height)));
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
        if (e == w) break;  // the rest of the row is skipped
        EmitDelta(out, e - x, 0);
      } else {
        while (e < w && !skipped(stored * w + e)) ++e;
        EncodeSpan(out, row + x, e - x, rle4);
      }
      x = e;
    }
    if (stored + 1 == h || restSkipped(stored * w + x)) break;
    // Where the rest of this row is skipped, a delta up can land on the next row's first pixel.
    size_t next = 0;
    while (next < w && skipped((stored + 1) * w + next)) ++next;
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
      if (i + 1 < data.size() && data[i + 1] != 0) ++codes.DeltasUp;
      else ++codes.Deltas;
      i += 2;
    } else {
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      ++codes.Absolutes;
      if (bytes & 1) ++codes.PaddedAbsolutes;
      i += bytes + (bytes & 1);
    }
  }
  return codes;
}

}  // namespace picvert::testing
