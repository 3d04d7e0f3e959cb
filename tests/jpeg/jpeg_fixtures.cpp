/*
 * Implements the JPEG test helpers. They build 24-bit bitmaps from a pixel function, encode
 * through TJPEGImage into a memory stream, split the written bytes into marker segments, measure
 * PSNR between two bitmaps and load bytes back into an image. The encoding helpers create their
 * image from the process-wide JPEGDefaults as they are at the time of the call, so tests change
 * those defaults before calling them.
 */
#include "tests/jpeg/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>


#include <cmath>
#include <limits>

#include "graphics/bitmap_rows.h"
#include "platform/system/streams.h"

namespace picvert::testing {

std::unique_ptr<TBitmap> MakeBitmap(int32_t width, int32_t height,
                                    const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelDepth(pd24Bit);
  bitmap->SetSize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap->RowAddress(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t rgb = pixel(x, y);
      // Three bytes per pixel with the low byte of rgb first, so memory holds blue, green, red.
      row[3 * x + 0] = static_cast<uint8_t>(rgb);
      row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
    }
  }
  return bitmap;
}

std::unique_ptr<TBitmap> SolidBitmap(int32_t width, int32_t height, uint32_t rgb) {
  return MakeBitmap(width, height, [rgb](int32_t, int32_t) { return rgb; });
}

uint32_t Gradient(int32_t x, int32_t y) {
  // Example: at (1, 2) red is 7 + 6 = 13, green is 22 and blue is (1 ^ 2) * 5 = 15, giving
  // 0x0D160F. The & 0xFF wraps larger values.
  const uint32_t r = static_cast<uint32_t>(x * 7 + y * 3) & 0xFF;
  const uint32_t g = static_cast<uint32_t>(y * 11) & 0xFF;
  const uint32_t b = static_cast<uint32_t>((x ^ y) * 5) & 0xFF;
  return r << 16 | g << 8 | b;
}

std::vector<uint8_t> JpegBytes(TJPEGImage& image) {
  TMemoryStream stream;
  image.WriteJpegStream(stream);
  // Copies the stream's whole content, independent of its position, so the result is exactly what
  // the write produced.
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

std::vector<uint8_t> EncodeToBytes(TBitmap& bitmap) {
  TJPEGImage image;
  image.CopyFrom(&bitmap);
  return JpegBytes(image);
}

namespace {

// SOI, EOI and RST0..RST7 carry no length field.
bool IsStandalone(uint8_t marker) { return marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7); }

const char* MarkerName(uint8_t marker) {
  switch (marker) {
    case 0xD8: return "SOI";
    case 0xD9: return "EOI";
    case 0xE0: return "APP0";
    case 0xDB: return "DQT";
    case 0xC0: return "SOF0";
    case 0xC2: return "SOF2";
    case 0xC4: return "DHT";
    case 0xDA: return "SOS";
    case 0xDD: return "DRI";
    case 0xFE: return "COM";
    case 0xEE: return "APP14";
    // Unlisted markers still show up in MarkerSequence, as ?.
    default: return "?";
  }
}

}  // namespace

std::vector<Segment> ParseSegments(const std::vector<uint8_t>& bytes) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != 0xFF || i + 1 >= bytes.size()) {
      ADD_FAILURE() << "no marker at offset " << i;
      return out;
    }
    const uint8_t marker = bytes[i + 1];
    i += 2;
    if (IsStandalone(marker)) {
      out.push_back({marker, {}});
      // EOI ends parsing; any bytes after it are reported after the loop.
      if (marker == 0xD9) break;
      continue;
    }
    if (i + 2 > bytes.size()) {
      ADD_FAILURE() << "segment length cut off";
      return out;
    }
    // The length counts its own two bytes, so a DQT with length 67 has a 65-byte payload. Lengths
    // below 2 cannot even cover the field itself.
    const size_t length = static_cast<size_t>(bytes[i]) << 8 | bytes[i + 1];
    if (length < 2 || i + length > bytes.size()) {
      ADD_FAILURE() << "bad segment length " << length << " at " << i;
      return out;
    }
    out.push_back({marker, {bytes.begin() + static_cast<ptrdiff_t>(i + 2), bytes.begin() + static_cast<ptrdiff_t>(i + length)}});
    i += length;
    if (marker == 0xDA) {  // entropy-coded data runs to the next marker that is not a stuffed zero or a restart
      // Stops at 0xFF followed by a byte that is neither 0x00 nor 0xD0..0xD7. If none is found, i
      // ends one byte short of the end, and the next pass reports no marker.
      while (i + 1 < bytes.size() &&
             !(bytes[i] == 0xFF && bytes[i + 1] != 0x00 && !(bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7)))
        ++i;
    }
  }
  if (i != bytes.size()) ADD_FAILURE() << (bytes.size() - i) << " bytes after EOI";
  return out;
}

std::string MarkerSequence(const std::vector<Segment>& segments) {
  std::string s;
  for (const Segment& seg : segments) {
    if (!s.empty()) s += ' ';
    s += MarkerName(seg.Marker);
  }
  return s;
}

uint32_t Smooth(int32_t x, int32_t y) {
  // Each channel is 127.5 + 100 sin(v) rounded, so it stays within 28..228 and the mask changes
  // nothing. The three phase offsets keep the channels from moving together.
  const auto channel = [](double v) { return static_cast<uint32_t>(std::lround(127.5 + 100.0 * std::sin(v))) & 0xFF; };
  return channel(x / 17.0) << 16 | channel(y / 13.0 + 1.0) << 8 | channel((x + y) / 23.0 + 2.0);
}

double Psnr(TBitmap& a, TBitmap& b) {
  // Both bitmaps become top-down 24-bit rows, so pixel depth and stored row order don't affect the
  // result.
  const TPixelRows ra = TopDownRows24(a), rb = TopDownRows24(b);
  EXPECT_EQ(ra.Width, rb.Width);
  EXPECT_EQ(ra.Height, rb.Height);
  // Different byte counts, or no bytes at all, give 0 rather than a ratio.
  if (ra.Bytes.size() != rb.Bytes.size() || ra.Bytes.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < ra.Bytes.size(); ++i) {
    const double d = static_cast<double>(ra.Bytes[i]) - rb.Bytes[i];
    sum += d * d;
  }
  if (sum == 0.0) return std::numeric_limits<double>::infinity();
  // MSE is taken over every sample. For example, an MSE of 1 gives 10 * log10(65025), about 48.1
  // dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(ra.Bytes.size())));
}

std::unique_ptr<TJPEGImage> LoadedImage(const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Rewinds so the read starts at the first byte, not at the end where the write left the
  // position.
  stream.SetPosition(0);
  auto image = std::make_unique<TJPEGImage>();
  image->ReadJpegStream(stream);
  return image;
}

}  // namespace picvert::testing
