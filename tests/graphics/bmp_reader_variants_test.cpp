// The rarer variants of the format: OS/2 2.x headers, alpha bit fields, 64-bit
// pixels, OS/2 RLE24 and Huffman 1D, embedded JPEG and PNG pictures, colour
// profiles and transparency. Every expected colour is worked out here, from
// the values written, never by the code under test.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <spng.h>

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "graphics/bmp/bmp_reader.h"
#include "jpeg/bmp_embedded_jpeg.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/graphics/bmp_test_support.h"
#include "tests/graphics/test_profiles.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

// Takes the spec by value, applies the change to that copy and returns it, so one base spec can
// feed several variants without being altered.
template <typename F>
BmpSpec With(BmpSpec s, F change) {
  change(s);
  return s;
}

// An 8-bit indexed spec whose colour table and index pattern are both sized for 256 entries.
BmpSpec Indexed8(int32_t width, int32_t height) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = 8;
  s.colors = DistinctColors(256);
  s.pixels = IndexPattern(width, height, 256);
  return s;
}

// Sets only the size and the colours, so bit count and compression keep BmpSpec's defaults;
// callers that want 32 bits or bit fields overwrite them afterwards.
BmpSpec Direct24(int32_t width, int32_t height) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.pixels = ColorPattern(width, height);
  return s;
}

// Shifts 0, 8 and 16 pick blue, green and red out of 0xRRGGBB; the cast keeps the low byte, e.g.
// Channel(0x123456, 8) is 0x34.
uint8_t Channel(uint32_t rgb, int shift) { return static_cast<uint8_t>(rgb >> shift); }

// A colour laid over white with an 8-bit alpha, each channel rounded.
uint32_t OverWhite(uint32_t rgb, uint8_t alpha) {
  // Each channel becomes (c*a + 255*(255-a))/255, rounded: alpha 255 gives the colour itself,
  // alpha 0 gives 0xFF, and c=0 with alpha 128 gives 255*127/255 = 127.
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double c = Channel(rgb, shift);
    out |= static_cast<uint32_t>(std::lround((c * alpha + 255.0 * (255 - alpha)) / 255.0)) << shift;
  }
  return out;
}

// Linear light to 8-bit sRGB by the sRGB transfer curve.
uint8_t SrgbByte(double linear) {
  // Values below 0 or above 1, such as 8193/8192 from the 64-bit test, saturate to 0 and 255
  // instead of reaching the curve.
  linear = std::clamp(linear, 0.0, 1.0);
  // Below 0.0031308 the curve is a straight line; above it, e.g. linear 0.5 gives
  // 1.055*0.7492-0.055 = 0.7354, and 0.7354*255 rounds to 188.
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(v * 255));
}

// Compares channel by channel within the tolerance. The break counts each pixel once, however many
// of its channels differ, and the loop stops after five bad pixels so a wholly wrong picture
// doesn't flood the output. A size mismatch aborts only this helper.
void ExpectPicture(TBitmap& bitmap, const std::vector<uint32_t>& want, int tolerance = 0) {
  const auto got = PictureOf(bitmap);
  ASSERT_EQ(got.size(), want.size());
  int wrong = 0;
  for (size_t i = 0; i < got.size() && wrong < 5; ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(int{Channel(got[i], shift)} - int{Channel(want[i], shift)}) > tolerance) {
        ++wrong;
        ADD_FAILURE() << "pixel " << i << ": " << std::hex << got[i] << " instead of " << want[i];
        break;
      }
    }
  }
}

// Returned by LoadOrRefuse; the damage loops ignore it, since for them either outcome is
// acceptable.
enum class Outcome { Loaded, Refused };

// Loads or raises one of the reader's own errors; anything else fails.
Outcome LoadOrRefuse(const std::vector<uint8_t>& bytes, EmbeddedJpegDecoder jpeg = nullptr) {
  // A fresh bitmap each call, so state from one damaged file can't reach the next.
  TBitmap bitmap;
  bitmap.EmbeddedJpeg = jpeg;
  try {
    LoadBytes(bitmap, bytes);
    // Reading the picture as well as loading it makes any work done only when pixels are asked for
    // also meet the damaged data.
    PictureOf(bitmap);
    return Outcome::Loaded;
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic& e) {
    // Refusing as invalid is accepted only with this exact message; a read error may carry any
    // message, and an OS error only ENOMEM. Any other exception leaves the function and fails the
    // test.
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOMEM);
  }
  return Outcome::Refused;
}

// Every cut of the file, and past the file header a byte changed at every
// place (from `sparseFrom` on at every 16th: colour profiles are slow to build).
void ExpectDamageIsHarmless(const std::vector<uint8_t>& file, size_t sparseFrom = SIZE_MAX,
                            EmbeddedJpegDecoder jpeg = nullptr) {
  // The old limit is kept here and put back at the end, so the lowered limit can't leak into later
  // tests.
  const int64_t limit = PixelStoreLimit();
  // 4 << 20 is 4,194,304.
  SetPixelStoreLimit(4 << 20);  // damaged sizes meet a refusal, not a huge allocation
  // Compared at the end: across every cut and every changed byte, no object may be left alive.
  const size_t liveBefore = LiveObjectCount();
  // Every strict prefix, from the empty file up to one byte short of the whole.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    LoadOrRefuse(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), jpeg);
  }
  // Starts at 14, past the file header. The step is 1 until `sparseFrom`, then 16: with 54, bytes
  // 14 to 53 are each changed, then 54, 70, 86 and on.
  for (size_t at = 14; at < file.size(); at += at < sparseFrom ? 1 : 16) {
    // XOR with a nonzero constant always changes the byte, so the third value never leaves the
    // file as written; it may match one of the first two.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(file[at] ^ 0x5A)}) {
      auto damaged = file;
      damaged[at] = value;
      SCOPED_TRACE("byte " + std::to_string(at));
      LoadOrRefuse(damaged, jpeg);
    }
  }
  EXPECT_EQ(LiveObjectCount(), liveBefore);
  SetPixelStoreLimit(limit);
}

// Only the load is tried, not the picture, so the refusal must come while loading. Loading without
// an exception fails the test, and exceptions of other types propagate.
void ExpectRefusedAsInvalid(const std::vector<uint8_t>& file, EmbeddedJpegDecoder jpeg = nullptr) {
  TBitmap bitmap;
  bitmap.EmbeddedJpeg = jpeg;
  try {
    LoadBytes(bitmap, file);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
  }
}

// ---- OS/2 2.x headers ----

TEST(BmpVariants, Os2HeadersOfEverySizeFrom16To64) {
  // The 49 header sizes from 16 to 64 inclusive, each with an indexed and a direct picture.
  for (uint32_t size = 16; size <= 64; ++size) {
    SCOPED_TRACE(size);
    for (const BmpSpec& base : {Indexed8(5, 3), Direct24(6, 2)}) {
      // Only the header size changes, so size and colours must come out the same whatever the
      // header length.
      const BmpSpec s = With(base, [&](BmpSpec& b) { b.headerSize = size; });
      TBitmap bitmap;
      ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
      EXPECT_EQ(bitmap.Width(), s.width);
      EXPECT_EQ(bitmap.Height(), s.height);
      EXPECT_EQ(PictureOf(bitmap), ExpectedColors(s));
    }
  }
}

// The fields a short header leaves out read as zero, whatever bytes follow it.
TEST(BmpVariants, Os2HeaderFieldsPastItsSizeAreZero) {
  // 20 bytes: up to the compression. The table that follows is not a size,
  // a resolution or a colour count; the default 16-entry table is read.
  BmpSpec s;
  s.width = 4;
  s.height = 2;
  s.bitCount = 4;
  s.headerSize = 20;
  s.colors = {0xFFFFFF, 0x123456, 0xABCDEF, 0x00FF00, 0x0000FF, 0xFF0000, 0x808080, 0x404040,
              0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777, 0x888888};
  // Indices from both ends of the 16-entry table: the top row comes out as entries 0 to 3 and the
  // bottom row as entries 15 down to 12.
  s.pixels = {0, 1, 2, 3, 15, 14, 13, 12};
  s.offBits = 0;
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(s));
  EXPECT_EQ(PictureOf(bitmap), (std::vector<uint32_t>{0xFFFFFF, 0x123456, 0xABCDEF, 0x00FF00, 0x888888, 0x777777,
                                                       0x666666, 0x555555}));
}

// ---- the offset that says 54 ----

TEST(BmpVariants, AnOffsetRightAfterTheHeaderKeepsTheWholeTable) {
  // Writers are known that give 54 for every file: the table would be cut to nothing.
  const BmpSpec s = With(Indexed8(7, 5), [](BmpSpec& b) { b.offBits = 54; });
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(s));
  // The expectation is built from an untouched spec: the offset of 54 must change no colour.
  EXPECT_EQ(PictureOf(bitmap), ExpectedColors(Indexed8(7, 5)));
  // Only where the whole table leaves no room for the pixels does the offset cut it.
  const BmpSpec shortTable = With(Indexed8(7, 5), [](BmpSpec& b) {
    // With clrUsed 0 an 8-bit header implies 256 entries, but only 20 are written, so a full table
    // would run into the pixels; here the offset must win.
    b.colors.resize(20);
    b.pixels = IndexPattern(7, 5, 20);
    b.clrUsed = 0;
  });
  TBitmap cut;
  LoadBytes(cut, WriteBmp(shortTable));
  EXPECT_EQ(PictureOf(cut), ExpectedColors(shortTable));
  // Trailing bytes enough for the whole table's reading: it wins.
  const BmpSpec trailing = With(shortTable, [](BmpSpec& b) { b.trailing = 2000; });
  TBitmap whole;
  LoadBytes(whole, WriteBmp(trailing));
  std::vector<uint8_t> file = WriteBmp(trailing);
  // 14 bytes of file header plus a 40-byte info header.
  const size_t tableAt = 54;
  BmpSpec asRead = trailing;
  asRead.colors.clear();
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* e = file.data() + tableAt + 4 * i;
    // Entries are stored blue, green, red, reserved. Only the first 20 are the written table; the
    // rest take whatever bytes of pixels and trailing data sit there.
    asRead.colors.push_back(uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0]);
  }
  // With the whole table taken, the pixels are read 1024 bytes past its start, not where the
  // offset put them.
  const size_t pixelsAt = tableAt + 1024;
  std::vector<uint32_t> want;
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) want.push_back(asRead.colors[file[pixelsAt + static_cast<size_t>(4 - y) * 8 + x]]);
  EXPECT_EQ(PictureOf(whole), want);
}

// ---- alpha ----

// Colours with alphas of every kind: opaque, clear, and in between.
BmpSpec Translucent32(uint32_t compression, uint32_t headerSize) {
  // Six by four gives 24 pixels, each with its own alpha.
  BmpSpec s = Direct24(6, 4);
  s.bitCount = 32;
  s.compression = compression;
  s.headerSize = headerSize;
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  s.alphaMask = 0xFF000000;
  // i*37 mod 256 spreads the alphas, e.g. i=7 gives 259 mod 256 = 3; the first two are then forced
  // to fully clear and fully opaque.
  for (size_t i = 0; i < s.pixels.size(); ++i) s.alphas.push_back(static_cast<uint8_t>(i * 37 % 256));
  s.alphas[0] = 0;
  s.alphas[1] = 255;
  return s;
}

// The expected picture: each written colour laid over white with its own alpha.
std::vector<uint32_t> Composited(const BmpSpec& s) {
  std::vector<uint32_t> want;
  for (size_t i = 0; i < s.pixels.size(); ++i) want.push_back(OverWhite(s.pixels[i], s.alphas[i]));
  return want;
}

TEST(BmpVariants, TranslucentPicturesAreLaidOverWhite) {
  struct Case {
    std::string name;
    BmpSpec spec;
  };
  // The same 32-bit spec, narrowed to 16-bit pixels with a four-bit field per channel.
  BmpSpec argb4444 = Translucent32(BI_ALPHABITFIELDS, 40);
  argb4444.bitCount = 16;
  argb4444.masks = {0x0F00, 0x00F0, 0x000F};
  argb4444.alphaMask = 0xF000;
  // Each channel becomes its high nibble repeated, e.g. 0x3C becomes 0x33, which is exactly what a
  // four-bit value widens to, so the exact comparison at zero tolerance holds.
  for (auto& c : argb4444.pixels) c = (c & 0xF0F0F0) | (c & 0xF0F0F0) >> 4;  // 4-bit channels, widened exactly
  // Alphas are narrowed the same way, e.g. 0xA7 becomes 0xAA.
  for (auto& a : argb4444.alphas) a = static_cast<uint8_t>((a & 0xF0) | a >> 4);
  const std::vector<Case> cases = {
      {"alpha bit fields after a 40-byte header", Translucent32(BI_ALPHABITFIELDS, 40)},
      {"alpha bit fields inside a 124-byte header", Translucent32(BI_ALPHABITFIELDS, 124)},
      {"alpha bit fields inside a 56-byte header", Translucent32(BI_ALPHABITFIELDS, 56)},
      {"bit fields with a 108-byte header's alpha mask", Translucent32(BI_BITFIELDS, 108)},
      {"bit fields with a 124-byte header's alpha mask", Translucent32(BI_BITFIELDS, 124)},
      {"16-bit 4-4-4-4 alpha bit fields", argb4444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(c.spec)));
    // No tolerance: compositing must round as OverWhite does.
    ExpectPicture(bitmap, Composited(c.spec));
  }
}

TEST(BmpVariants, OpaqueAndAllClearAlphasLeaveTheColours) {
  // An alpha that is 0 everywhere is expected to be ignored, not to paint the picture white, and
  // 255 everywhere changes nothing either.
  for (uint8_t alpha : {uint8_t{0}, uint8_t{255}}) {
    SCOPED_TRACE(int{alpha});
    for (uint32_t compression : {BI_BITFIELDS, BI_ALPHABITFIELDS}) {
      BmpSpec s = Translucent32(compression, 124);
      std::fill(s.alphas.begin(), s.alphas.end(), alpha);
      TBitmap bitmap;
      LoadBytes(bitmap, WriteBmp(s));
      EXPECT_EQ(PictureOf(bitmap), s.pixels);
      // A bit-field store that needs nothing stays the pixel store it always was.
      if (compression == BI_BITFIELDS) {
        // Unlike the RLE24 and embedded-picture results, which these tests expect at pdDevice.
        EXPECT_NE(bitmap.PixelDepth(), pdDevice);
      }
    }
  }
  // The fourth byte of a BI_RGB pixel is no alpha, even with a header that states a mask.
  BmpSpec rgb = Translucent32(BI_RGB, 124);
  TBitmap bitmap;
  LoadBytes(bitmap, WriteBmp(rgb));
  EXPECT_EQ(PictureOf(bitmap), rgb.pixels);
}

// ---- 64-bit pixels ----

TEST(BmpVariants, SixtyFourBitPixelsAreLinearLightInSrgb) {
  BmpSpec s;
  s.width = 9;
  s.height = 3;
  s.bitCount = 64;
  // Signed 16-bit samples where 8192 is 1.0: -8192 and -1 clamp to 0, 4096 is 0.5 and gives 188,
  // and 8193 and above clamp to 255.
  const int16_t values[] = {-8192, -1, 0, 1, 25, 100, 1000, 2048, 4096, 6000, 8191, 8192, 8193, 12000, 32767};
  std::vector<uint32_t> want;
  for (int i = 0; i < 27; ++i) {
    // Different index steps for blue, green and red mix the values into varied colours rather than
    // grays.
    const int16_t b = values[i % 15], g = values[(i + 4) % 15], r = values[(i * 7 + 2) % 15];
    // For i from 18 to 26 the alpha runs from 400 to 2800; 400/8192*255 rounds to 12.
    const int16_t a = i < 18 ? 8192 : static_cast<int16_t>(i * 300 - 5000);  // the last row translucent
    s.wide.push_back({b, g, r, a});
    const uint32_t rgb = uint32_t{SrgbByte(r / 8192.0)} << 16 | uint32_t{SrgbByte(g / 8192.0)} << 8 | SrgbByte(b / 8192.0);
    // The alpha is clamped and scaled to 8 bits before compositing, just as the colour channels
    // are.
    const auto alpha = static_cast<uint8_t>(std::lround(std::clamp(a / 8192.0, 0.0, 1.0) * 255));
    want.push_back(OverWhite(rgb, alpha));
  }
  TBitmap bitmap;
  ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
  ExpectPicture(bitmap, want);
  // Top-down and with an alpha of zero throughout: the colours as they are.
  for (auto& p : s.wide) p[3] = 0;
  s.height = -3;
  // Only the last row needs a new expectation: the first 18 pixels had alpha 8192, which maps to
  // 255, and OverWhite leaves their colours unchanged.
  for (int i = 18; i < 27; ++i) {
    const auto& p = s.wide[static_cast<size_t>(i)];
    want[static_cast<size_t>(i)] =
        uint32_t{SrgbByte(p[2] / 8192.0)} << 16 | uint32_t{SrgbByte(p[1] / 8192.0)} << 8 | SrgbByte(p[0] / 8192.0);
  }
  TBitmap topDown;
  LoadBytes(topDown, WriteBmp(s));
  ExpectPicture(topDown, want);
}

// ---- OS/2 RLE24 ----

BmpSpec Rle24(int32_t width, int32_t height) {
  // Headers of 64 bytes, though the test below also tries 20 and 40.
  BmpSpec s = Direct24(width, height);
  s.compression = BCA_RLE24;
  s.headerSize = 64;
  // Runs as well as single colours.
  for (size_t i = 0; i < s.pixels.size(); ++i)
    if (i % 5 < 3) s.pixels[i] = s.pixels[i - i % 5];
  return s;
}

TEST(BmpVariants, Rle24DecodesRunsAndAbsoluteRuns) {
  for (uint32_t header : {20u, 40u, 64u}) {
    SCOPED_TRACE(header);
    const BmpSpec s = With(Rle24(17, 5), [&](BmpSpec& b) { b.headerSize = header; });
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
    // The decoded result is expected at pdDevice.
    EXPECT_EQ(bitmap.PixelDepth(), pdDevice);
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(s));
  }
}

TEST(BmpVariants, Rle24DataPastEveryEdge) {
  // Pixels in the order the file stores them: blue, green, red.
  auto px = [](uint32_t rgb) { return std::vector<uint8_t>{Channel(rgb, 0), Channel(rgb, 8), Channel(rgb, 16)}; };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const uint32_t red = 0xFF0000, blue = 0x0000FF;
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    // Rows are written bottom first, so the last four entries are the first row the data fill;
    // pixels no code reaches stay 0.
    std::vector<uint32_t> want;  // 4 x 2, top row first
  };
  const std::vector<Case> cases = {
      {"run past the right edge", cat({{200}, px(red), {0, 1}}), {0, 0, 0, 0, red, red, red, red}},
      {"delta, then a run", cat({{0, 2, 1, 1, 2}, px(blue), {0, 1}}), {0, blue, blue, 0, 0, 0, 0, 0}},
      {"delta past the top", cat({{0, 2, 0, 9, 2}, px(blue)}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"delta past the right edge", cat({{0, 2, 255, 0, 0, 2, 255, 0, 1}, px(blue), {0, 0, 1}, px(red)}),
       {red, 0, 0, 0, 0, 0, 0, 0}},
      {"absolute run past the right edge", cat({{0, 6}, px(red), px(red), px(red), px(red), px(blue), px(blue), {0, 0, 1}, px(blue)}),
       {blue, 0, 0, 0, red, red, red, red}},
      {"absolute run cut short", cat({{0, 5}, px(red), px(blue), {7}}), {0, 0, 0, 0, red, blue, 0, 0}},
      {"run cut short", {3, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"end of line past the top", cat({{0, 0, 0, 0, 0, 0, 1}, px(red)}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"no data", {}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.width = 4;
    s.height = 2;
    s.compression = BCA_RLE24;
    s.pixelData = c.data;
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
    EXPECT_EQ(PictureOf(bitmap), c.want);
  }
  // A whole RLE24 file with runs, cut and changed byte by byte.
  ExpectDamageIsHarmless(WriteBmp(Rle24(7, 3)));
}

// ---- OS/2 Huffman 1D ----

BmpSpec Huffman(int32_t width, int32_t height, std::vector<uint32_t> table) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  // A one-bit picture: the two table entries are the two run colours.
  s.bitCount = 1;
  s.compression = BCA_HUFFMAN1D;
  s.headerSize = 64;
  s.colors = std::move(table);
  // Runs of every length class: short, past 64 (make-up codes), zero-length
  // white runs at a row's start, and a row of one colour.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = 0;
      // Runs of three, alternating.
      if (y == 0) v = (x / 3) % 2;
      else if (y == 1) v = x < width / 2 ? 1 : 0;
      else if (y == 2) v = 1;
      else v = static_cast<uint32_t>((x * x / 7 + y) % 5 == 0);
      s.pixels.push_back(v);
    }
  }
  return s;
}

TEST(BmpVariants, Huffman1DDecodesWhiteAndBlackRuns) {
  const std::vector<uint32_t> blackWhite = {0x000000, 0xFFFFFF}, whiteBlack = {0xFFFFFF, 0x000000};
  const std::vector<uint32_t> tinted = {0xF0E0D0, 0x102030};
  for (const auto& table : {blackWhite, whiteBlack, tinted}) {
    // Widths from 1 to 3000; the wider rows make runs long enough to need make-up codes.
    for (int32_t width : {1, 7, 37, 200, 2000, 3000}) {
      SCOPED_TRACE(std::to_string(width) + " wide, white " + std::to_string(table[0]));
      const BmpSpec s = Huffman(width, 5, table);
      TBitmap bitmap;
      ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
      // The expectation maps indices through whichever table order is used, so swapping the two
      // entries must swap the colours.
      EXPECT_EQ(PictureOf(bitmap), ExpectedColors(s));
    }
  }
}

TEST(BmpVariants, Huffman1DDataPastEveryEdge) {
  // Codes (most significant bit first) for a 4 x 2 picture, white index 1.
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    // The 2 is mapped below to black, the colour of index 0, so pixels no code reaches are
    // expected to come out black.
    std::vector<uint32_t> want;  // 4 x 2, top row first; 1 white, 0 black, 2 never reached; empty: refused
  };
  // White 4 = 1011, black 2 = 11, white 2 = 0111, white 0 = 00110101, black 4 = 011,
  // black 3 = 10, white 64 = 11011 (make-up), end of line = 000000000001.
  const std::vector<Case> cases = {
      {"two plain rows", {0xB0, 0x7C}, {1, 1, 0, 0, 1, 1, 1, 1}},  // bottom: W4; top: W2 B2
      {"an end-of-line code first", {0x00, 0x1B, 0x00}, {2, 2, 2, 2, 1, 1, 1, 1}},
      {"data that stop inside a row", {0x70}, {2, 2, 2, 2, 1, 1, 0, 0}},
      {"no data", {}, {2, 2, 2, 2, 2, 2, 2, 2}},
      {"zero bits to the end", {0x00, 0x00, 0x00}, {2, 2, 2, 2, 2, 2, 2, 2}},
      // Data that can't be read are no picture: eight zero bits and a one
      // start no code of either colour, and runs may not pass the row's end.
      {"a white code that is no code", {0x00, 0x80, 0x00}, {}},
      {"a black code that is no code", {0x70, 0x08, 0x00}, {}},  // W2, then 00000000 1
      {"a make-up run past the row's end", {0xD9, 0xA8, 0x35, 0x60}, {}},  // W64 W0
      {"a terminating run past the row's end", {0x78}, {}},                // W2 B3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.width = 4;
    s.height = 2;
    s.bitCount = 1;
    s.compression = BCA_HUFFMAN1D;
    s.colors = {0x000000, 0xFFFFFF};
    // Raw code bits stand as the pixel data.
    s.pixelData = c.data;
    if (c.want.empty()) {
      // Nothing to compare: the load itself must be refused as invalid.
      ExpectRefusedAsInvalid(WriteBmp(s));
      continue;
    }
    std::vector<uint32_t> want;
    for (uint32_t v : c.want) want.push_back(v == 1 ? 0xFFFFFF : 0x000000);
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
    EXPECT_EQ(PictureOf(bitmap), want);
  }
  // A 40 by 4 Huffman file built from the row patterns above.
  ExpectDamageIsHarmless(WriteBmp(Huffman(40, 4, {0x000000, 0xFFFFFF})));
}

// ---- embedded PNG ----

std::vector<uint8_t> EncodePng(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, bool alpha,
                               bool interlaced = false) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Encodes into memory rather than into a stream.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  // The RGBA input always has four bytes per pixel; without alpha only the first three of each
  // four are copied.
  std::vector<uint8_t> samples;
  for (size_t i = 0; i < rgba.size(); i += 4)
    samples.insert(samples.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   rgba.begin() + static_cast<std::ptrdiff_t>(i + (alpha ? 4 : 3)));
  // Only the encode result is checked; a failure there still fails the test.
  EXPECT_EQ(spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int error = 0;
  auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<uint8_t> out(png, png + size);
  // The buffer spng_get_png_buffer hands back is the caller's; it is copied and then freed.
  free(png);
  spng_ctx_free(ctx);
  return out;
}

struct EmbeddedPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;  // top row first
  // Expected colours: each RGBA pixel over white, so opaque pixels keep their colours.
  std::vector<uint32_t> Colors() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < Rgba.size(); i += 4)
      out.push_back(OverWhite(uint32_t{Rgba[i]} << 16 | uint32_t{Rgba[i + 1]} << 8 | Rgba[i + 2], Rgba[i + 3]));
    return out;
  }
};

EmbeddedPicture Picture(int32_t width, int32_t height, bool translucent) {
  EmbeddedPicture p{width, height, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // ColorPattern over the same size, so the colours match what Direct24 would give at that
      // size.
      const uint32_t c = ColorPattern(width, height)[static_cast<size_t>(y * width + x)];
      p.Rgba.insert(p.Rgba.end(), {Channel(c, 16), Channel(c, 8), Channel(c, 0),
                                   static_cast<uint8_t>(translucent ? (x * 40 + y * 17) % 256 : 255)});
    }
  return p;
}

BmpSpec Embedding(uint32_t compression, int32_t width, int32_t height, std::vector<uint8_t> data) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  // Zero bits per pixel, as the BMP header states for embedded JPEG and PNG data.
  s.bitCount = 0;
  s.compression = compression;
  s.pixelData = std::move(data);
  return s;
}

TEST(BmpVariants, EmbeddedPngPictures) {
  for (bool translucent : {false, true}) {
    for (bool interlaced : {false, true}) {
      // The PNG is always 11 by 5. A negative BMP height must not flip it, since both heights
      // expect the same colours.
      for (int32_t height : {5, -5}) {
        SCOPED_TRACE(std::to_string(translucent) + std::to_string(interlaced) + std::to_string(height));
        const EmbeddedPicture p = Picture(11, 5, translucent);
        const BmpSpec s = Embedding(BI_PNG, 11, height, EncodePng(11, 5, p.Rgba, translucent, interlaced));
        TBitmap bitmap;
        ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
        // The decoded result is expected at pdDevice.
        EXPECT_EQ(bitmap.PixelDepth(), pdDevice);
        ExpectPicture(bitmap, p.Colors());
      }
    }
  }
}

TEST(BmpVariants, EmbeddedPngOfAnotherSizeIsRefused) {
  const EmbeddedPicture p = Picture(11, 5, false);
  const auto png = EncodePng(11, 5, p.Rgba, false);
  // Each of these sizes differs from the PNG's own 11 by 5.
  for (auto [w, h] : {std::pair{10, 5}, std::pair{11, 6}, std::pair{12, 4}, std::pair{1, 1}})
    ExpectRefusedAsInvalid(WriteBmp(Embedding(BI_PNG, w, h, png)));
  // A PNG header that states a huge picture: refused before anything is allocated for it.
  auto huge = png;
  const uint8_t big[4] = {0x00, 0x01, 0x00, 0x00};  // 65536, in the IHDR's width and height
  // In a PNG, width and height are big-endian 32-bit values at bytes 16 and 20, after the 8-byte
  // signature and the chunk's length and type.
  std::memcpy(huge.data() + 16, big, 4);
  std::memcpy(huge.data() + 20, big, 4);
  ExpectRefusedAsInvalid(WriteBmp(Embedding(BI_PNG, 11, 5, huge)));
  // Four bytes of a signature and nothing more.
  ExpectRefusedAsInvalid(WriteBmp(Embedding(BI_PNG, 11, 5, {0x89, 'P', 'N', 'G'})));
  ExpectDamageIsHarmless(WriteBmp(Embedding(BI_PNG, 6, 3, EncodePng(6, 3, Picture(6, 3, true).Rgba, true))));
}

// ---- embedded JPEG ----

std::vector<uint8_t> EncodeJpegWithCodec(const EmbeddedPicture& p, bool gray) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // Compresses in memory with the library's default error handling.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(p.Width);
  cinfo.image_height = static_cast<JDIMENSION>(p.Height);
  // The gray variant takes only the green byte of each pixel; alpha is never written.
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality 85; the result is compared only with the library's own decoding of it, not with the
  // source colours.
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row;
  for (int32_t y = 0; y < p.Height; ++y) {
    row.clear();
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t* px = p.Rgba.data() + 4 * static_cast<size_t>(y * p.Width + x);
      if (gray) row.push_back(px[1]);
      else row.insert(row.end(), px, px + 3);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  // The memory destination's buffer is the caller's to free once it is copied.
  free(out);
  return bytes;
}

// What the codec library's own decoder makes of the data, as 0xRRGGBB, with
// the floating-point transform that our loading takes for its best quality.
std::vector<uint32_t> DecodeJpegWithCodec(const std::vector<uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // RGB output turns grayscale data into three equal channels, matching a 0xRRGGBB comparison.
  cinfo.out_color_space = JCS_RGB;
  // Must match the transform the reader uses, since the comparison below has zero tolerance.
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&cinfo);
  std::vector<uint32_t> out;
  std::vector<uint8_t> row(cinfo.output_width * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (size_t x = 0; x < cinfo.output_width; ++x)
      out.push_back(uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(EmbeddedJpeg, DecodedAsTheCodecDecodesIt) {
  for (bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "grayscale" : "colour");
    const auto jpeg = EncodeJpegWithCodec(Picture(21, 10, false), gray);
    TBitmap bitmap;
    bitmap.EmbeddedJpeg = DecodeBmpEmbeddedJpeg;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(Embedding(BI_JPEG, 21, 10, jpeg))));
    EXPECT_EQ(bitmap.PixelDepth(), pdDevice);
    // The library's float decode of the same bytes is the expected picture, exactly.
    ExpectPicture(bitmap, DecodeJpegWithCodec(jpeg));
  }
}

TEST(EmbeddedJpeg, OfAnotherSizeOrDamagedIsRefused) {
  const auto jpeg = EncodeJpegWithCodec(Picture(21, 10, false), false);
  // Sizes the JPEG doesn't have, including one 100 times larger each way.
  for (auto [w, h] : {std::pair{20, 10}, std::pair{21, 11}, std::pair{1, 1}, std::pair{2100, 1000}})
    ExpectRefusedAsInvalid(WriteBmp(Embedding(BI_JPEG, w, h, jpeg)), DecodeBmpEmbeddedJpeg);
  // A start-of-image marker and one stray byte.
  ExpectRefusedAsInvalid(WriteBmp(Embedding(BI_JPEG, 21, 10, {0xFF, 0xD8, 0xFF})), DecodeBmpEmbeddedJpeg);
  // The decoder is passed through to every damaged load, so damage also reaches the JPEG decoding.
  ExpectDamageIsHarmless(WriteBmp(Embedding(BI_JPEG, 9, 4, EncodeJpegWithCodec(Picture(9, 4, false), false))),
                         SIZE_MAX, DecodeBmpEmbeddedJpeg);
}

// The decoder goes with the read, not with the process: a bitmap handed none
// refuses the picture even after the JPEG unit has started.
TEST(EmbeddedJpeg, ReadWithoutADecoderIsRefused) {
  const auto file = WriteBmp(Embedding(BI_JPEG, 8, 8, EncodeJpegWithCodec(Picture(8, 8, false), false)));
  // Started before the first load, to show that this alone gives a bitmap no decoder.
  InitializeJpegUnit();
  ExpectRefusedAsInvalid(file);
  TBitmap bitmap;
  bitmap.EmbeddedJpeg = DecodeBmpEmbeddedJpeg;
  // The same file loads once the bitmap has its own decoder.
  EXPECT_NO_THROW(LoadBytes(bitmap, file));
  EXPECT_EQ(bitmap.PixelDepth(), pdDevice);
}

// ---- colour profiles ----

std::vector<uint8_t> GrayProfile() {
  // A gray profile with a 2.2 curve and a D50 white point.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsUInt32Number size = 0;
  // The first call only asks for the size; the second fills the buffer.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// Treats each channel as linear light, e.g. 0x80 is 0.502 and comes out as about 188.
uint32_t LinearToSrgb(uint32_t rgb) {
  return uint32_t{SrgbByte(Channel(rgb, 16) / 255.0)} << 16 | uint32_t{SrgbByte(Channel(rgb, 8) / 255.0)} << 8 |
         SrgbByte(Channel(rgb, 0) / 255.0);
}

// A 124-byte header, so the profile fields have room.
BmpSpec WithProfile(BmpSpec s, std::vector<uint8_t> profile, uint32_t intent = LCS_GM_GRAPHICS) {
  s.headerSize = 124;
  s.csType = PROFILE_EMBEDDED;
  s.intent = intent;
  s.profile = std::move(profile);
  return s;
}

TEST(BmpVariants, EmbeddedProfilesBringColoursToSrgb) {
  const auto linear = LinearRgbProfile();
  BmpSpec rle8;
  rle8.width = 9;
  rle8.height = 4;
  rle8.bitCount = 8;
  rle8.compression = BI_RLE8;
  rle8.colors = DistinctColors(12);
  rle8.pixels = IndexPattern(9, 4, 12);
  BmpSpec fields = Direct24(7, 3);
  fields.bitCount = 32;
  fields.compression = BI_BITFIELDS;
  fields.masks = {0xFF0000, 0xFF00, 0xFF};
  struct Case {
    std::string name;
    BmpSpec spec;
  };
  const std::vector<Case> cases = {
      {"24-bit", Direct24(7, 3)},
      {"8-bit: the table", Indexed8(6, 3)},
      {"RLE8", rle8},
      {"32-bit bit fields", fields},
  };
  for (uint32_t intent : {LCS_GM_BUSINESS, LCS_GM_GRAPHICS, LCS_GM_IMAGES, LCS_GM_ABS_COLORIMETRIC}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", intent " + std::to_string(intent));
      const BmpSpec s = WithProfile(c.spec, linear, intent);
      TBitmap bitmap;
      ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(s)));
      std::vector<uint32_t> want;
      // The expected colours are the same decoded values, each run through the sRGB curve.
      for (uint32_t rgb : ExpectedColors(c.spec)) want.push_back(LinearToSrgb(rgb));
      // The profile's tables carry 16-bit precision, with the white point
      // adapted for some intents: a step or two of 255.
      ExpectPicture(bitmap, want, intent == LCS_GM_ABS_COLORIMETRIC ? 4 : 2);
    }
  }
}

TEST(BmpVariants, ProfilesThatCantBeUsedLeaveTheColours) {
  const BmpSpec base = Direct24(7, 3);
  const auto linear = LinearRgbProfile();
  struct Case {
    std::string name;
    BmpSpec spec;
  };
  // A linked profile names a file instead of carrying data; it must not be followed.
  std::vector<uint8_t> linkedName = {'C', ':', '\\', 'x', '.', 'i', 'c', 'c', 0};
  const std::vector<Case> cases = {
      {"a linked profile", With(WithProfile(base, linkedName), [](BmpSpec& s) { s.csType = PROFILE_LINKED; })},
      {"garbage", WithProfile(base, std::vector<uint8_t>(300, 0x5A))},
      {"a gray profile", WithProfile(base, GrayProfile())},
      {"a profile cut short", With(WithProfile(base, linear), [](BmpSpec& s) { s.profile.resize(s.profile.size() / 2); })},
      {"a huge stated size", With(WithProfile(base, linear), [](BmpSpec& s) { s.profileSize = 0xFFFFFFF0u; })},
      {"a size past the file", With(WithProfile(base, linear), [&](BmpSpec& s) {
         s.profileSize = static_cast<uint32_t>(linear.size() + 1);
       })},
      {"an offset past the file", With(WithProfile(base, linear), [](BmpSpec& s) { s.profileData = 0xFFFFFF00u; })},
      {"an sRGB header", With(WithProfile(base, linear), [](BmpSpec& s) { s.csType = LCS_sRGB; })},
      {"a 108-byte header can't embed", With(WithProfile(base, linear), [](BmpSpec& s) {
         s.headerSize = 108;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, WriteBmp(c.spec)));
    EXPECT_EQ(PictureOf(bitmap), ExpectedColors(base));
  }
  const BmpSpec damaged = WithProfile(Direct24(3, 2), linear);
  // From byte 54 on only every 16th byte is changed, since each load builds a profile.
  ExpectDamageIsHarmless(WriteBmp(damaged), 54);
}

// The stream stands after the pixel data, as for any file, though the profile was read from further on.
TEST(BmpVariants, AProfileReadLeavesTheStreamAfterThePixels) {
  const BmpSpec s = WithProfile(Direct24(4, 2), LinearRgbProfile());
  TBitmap bitmap;
  // The expected position is the 5 passed in plus the pixel data offset and two row strides, so
  // the profile data beyond must not move the stream.
  EXPECT_EQ(LoadBytes(bitmap, WriteBmp(s), 5), static_cast<int64_t>(5 + PixelDataOffset(s) + RowStride(4, 24) * 2));
}

// ---- damage to the other new decoders ----

TEST(BmpVariants, DamagedAlphaAndWidePixelsAreHarmless) {
  // Cut to 3 by 2 so the byte-by-byte damage stays short.
  ExpectDamageIsHarmless(WriteBmp(With(Translucent32(BI_ALPHABITFIELDS, 40), [](BmpSpec& s) {
    s.width = 3;
    s.height = 2;
    s.pixels.resize(6);
    s.alphas.resize(6);
  })));
  BmpSpec wide;
  wide.width = 3;
  wide.height = 2;
  wide.bitCount = 64;
  // Includes samples below 0, above 8192 and alphas of 0, so the clamping paths also meet damage.
  wide.wide = {{100, 2000, 8192, 4000}, {-5, 9000, 0, 8192}, {1, 2, 3, 0}, {8192, 8192, 8192, 100}, {0, 0, 0, 0}, {7, 7, 7, 7}};
  ExpectDamageIsHarmless(WriteBmp(wide));
  // A 20-byte header with a four-entry table and a colour count that says so.
  ExpectDamageIsHarmless(WriteBmp(With(Indexed8(3, 2), [](BmpSpec& s) { s.headerSize = 20; s.colors.resize(4); s.clrUsed = 4; })));
}

}  // namespace
