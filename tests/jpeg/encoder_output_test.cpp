/*
 * Encodes test bitmaps through TJPEGImage and checks the written file both at marker level and
 * after decoding. Each test builds a bitmap with the fixture helpers and encodes it with the
 * process-wide JPEGDefaults, which are changed only inside a DefaultsScope that puts them back.
 * The bytes are split with ParseSegments, and segment payloads are compared with values computed
 * here, such as quantisation tables scaled by Scaled and put back in row-major order by TableOf.
 * Further tests cover grayscale and progressive output, colour accuracy, empty and tiny pictures,
 * the 65500 size limit, other pixel depths and a stream that cannot grow, including the progress
 * calls and held data left after a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::DecodeJpeg;
using testing::EncodeToBytes;
using testing::Gradient;
using testing::MakeBitmap;
using testing::ParseSegments;
using testing::Segment;
using testing::SolidBitmap;

// Natural (row-major) position of each zigzag index.
constexpr std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard tables of ITU-T T.81 Annex K, row-major.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A DQT payload holding one 8-bit table, back in row-major order.
std::array<int, 64> TableOf(const Segment& dqt, int expectedId) {
  // Starts all zero, so a payload of the wrong size yields a table that fails the later comparison
  // instead of reading past the end.
  std::array<int, 64> natural{};
  // 65 bytes is one precision/id byte plus 64 one-byte entries; a 16-bit table, or several tables
  // in one segment, would be longer.
  EXPECT_EQ(dqt.Payload.size(), 65u);
  if (dqt.Payload.size() != 65u) return natural;
  EXPECT_EQ(dqt.Payload[0], expectedId);  // precision 0 (8-bit entries), table id
  // After the id byte the entries are in zigzag order; each one is stored at its row-major
  // position so it can be compared with kLuminance and kChrominance.
  for (int z = 0; z < 64; ++z) natural[kZigzagToNatural[z]] = dqt.Payload[1 + z];
  return natural;
}

std::array<int, 64> Scaled(const std::array<int, 64>& base, int quality) {
  // Below quality 50 the factor is 5000/quality, otherwise 200 - 2*quality, read as a percentage.
  // At quality 90 the factor is 20, so a base of 16 gives (16*20 + 50) / 100 = 3. At 50 the factor
  // is 100 and the table is unchanged; at 100 it is 0, and every entry clamps up to 1.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> out{};
  // The +50 rounds to nearest before the integer division. The clamp keeps entries in the 1..255
  // range of an 8-bit table, so at quality 1 (factor 5000) 16 becomes 800 and is then cut to 255.
  for (int i = 0; i < 64; ++i) out[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
  return out;
}

// Returns pointers into segments, in file order; they stay valid only while that vector lives
// unchanged.
std::vector<const Segment*> All(const std::vector<Segment>& segments, uint8_t marker) {
  std::vector<const Segment*> out;
  for (const Segment& s : segments)
    if (s.Marker == marker) out.push_back(&s);
  return out;
}

// Reads a big-endian 16-bit field starting at byte at, which is how JPEG stores sizes; in a SOF
// payload offset 1 is the height and offset 3 is the width.
uint16_t Be16(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }

void ExpectJfifApp0(const Segment& app0) {
  const std::vector<uint8_t> expected = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(app0.Payload, expected) << "JFIF 1.01, no unit, densities 1, no thumbnail";
}

TEST(EncoderOutput, DefaultSaveSegmentBySegment) {
  auto bitmap = MakeBitmap(37, 21, Gradient);
  const auto bytes = EncodeToBytes(*bitmap);
  const auto segments = ParseSegments(bytes);
  // ASSERT, so the fixed indexes below (segments[1] to segments[9]) are used only when the layout
  // is exactly this one, with one DHT segment per table.
  ASSERT_EQ(testing::MarkerSequence(segments), "SOI APP0 DQT DQT SOF0 DHT DHT DHT DHT SOS EOI");

  ExpectJfifApp0(segments[1]);

  const auto luminance = TableOf(segments[2], 0);
  const auto chrominance = TableOf(segments[3], 1);
  // The first row of each table at quality 90, written out; for example chrominance 99 becomes
  // (99*20 + 50) / 100 = 20. The full tables are then checked against Scaled.
  EXPECT_EQ((std::vector<int>(luminance.begin(), luminance.begin() + 8)),
            (std::vector<int>{3, 2, 2, 3, 5, 8, 10, 12}));
  EXPECT_EQ((std::vector<int>(chrominance.begin(), chrominance.begin() + 8)),
            (std::vector<int>{3, 4, 5, 9, 20, 20, 20, 20}));
  EXPECT_EQ(luminance, Scaled(kLuminance, 90));
  EXPECT_EQ(chrominance, Scaled(kChrominance, 90));

  const auto& sof = segments[4].Payload;
  // Layout: precision, then height and width as big-endian pairs, then the component count. Each
  // component follows as its id, a sampling byte (horizontal << 4 | vertical) and its quantisation
  // table; 0x22 makes luma 2x2 against 1x1 chroma.
  const std::vector<uint8_t> expectedSof = {8, 0, 21, 0, 37, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(sof, expectedSof) << "8-bit, 21 x 37, Y 2x2 table 0, Cb and Cr 1x1 table 1";

  // DC 0, AC 0, DC 1, AC 1: the standard tables (first, the count of 2-bit DC luminance codes).
  const std::array<uint8_t, 4> classAndId = {0x00, 0x10, 0x01, 0x11};
  for (int i = 0; i < 4; ++i) {
    const auto& dht = segments[5 + i].Payload;
    ASSERT_GE(dht.size(), 17u);
    // The first byte is class << 4 | id, so 0x10 is AC table 0. Bytes 1..16 count the codes of
    // each length from 1 to 16, and their sum is the number of symbol bytes that follow.
    EXPECT_EQ(dht[0], classAndId[i]);
    int symbols = 0;
    for (int k = 1; k <= 16; ++k) symbols += dht[k];
    EXPECT_EQ(dht.size(), 17u + symbols) << "one table per segment";
    // Even i is a DC table with 12 symbols; odd i is an AC table with 162.
    EXPECT_EQ(symbols, i % 2 == 0 ? 12 : 162);
  }
  EXPECT_EQ(std::vector<uint8_t>(segments[5].Payload.begin() + 1, segments[5].Payload.begin() + 17),
            (std::vector<uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  // Three components, each an id with its DC/AC table selectors (Y uses 0/0, chroma 1/1). Then
  // come spectral range 0..63 and successive approximation 0, as in a single baseline scan.
  const std::vector<uint8_t> expectedSos = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  EXPECT_EQ(segments[9].Payload, expectedSos);

  // Round trip through the codec's decoder: an empty Error means it read the whole file. The 37 x
  // 21 size is not a multiple of the 16x16 MCU and must come back unpadded.
  const auto decoded = DecodeJpeg(bytes);
  EXPECT_EQ(decoded.Error, "");
  EXPECT_EQ(decoded.Width, 37);
  EXPECT_EQ(decoded.Height, 21);
}

TEST(EncoderOutput, GrayscaleHasOneComponentAndTheHolderSaysSo) {
  DefaultsScope defaults;
  JPEGDefaults.Grayscale = true;
  auto bitmap = MakeBitmap(16, 9, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  const auto bytes = testing::JpegBytes(image);
  // JpegBytes compresses the bitmap, and that is when the holder records grayscale and the size.
  EXPECT_TRUE(image.Image().Grayscale);
  EXPECT_EQ(image.Image().Width, 16);
  EXPECT_EQ(image.Image().Height, 9);

  const auto segments = ParseSegments(bytes);
  ASSERT_EQ(testing::MarkerSequence(segments), "SOI APP0 DQT SOF0 DHT DHT SOS EOI");
  ExpectJfifApp0(segments[1]);
  EXPECT_EQ(TableOf(segments[2], 0), Scaled(kLuminance, 90));
  // One component: id 1, sampling 1x1, table 0. So only one DQT and one DC/AC pair of DHTs are
  // written.
  EXPECT_EQ(segments[3].Payload, (std::vector<uint8_t>{8, 0, 9, 0, 16, 1, 1, 0x11, 0}));
  EXPECT_EQ(segments[4].Payload[0], 0x00);
  EXPECT_EQ(segments[5].Payload[0], 0x10);
  // One component using DC and AC table 0, over the full baseline spectral range.
  EXPECT_EQ(segments[6].Payload, (std::vector<uint8_t>{1, 1, 0x00, 0, 63, 0}));
}

TEST(EncoderOutput, ProgressiveFollowsTheSimpleScript) {
  struct Case {
    bool grayscale;
    size_t scans;
    int components;
  };
  auto bitmap = MakeBitmap(40, 24, Gradient);
  // Colour gives 10 scans and grayscale 6. Each case has its own DefaultsScope, so the grayscale
  // setting does not leak into the next case or test.
  for (const Case& c : {Case{false, 10, 3}, Case{true, 6, 1}}) {
    DefaultsScope defaults;
    JPEGDefaults.ProgressiveEncoding = true;
    JPEGDefaults.Grayscale = c.grayscale;
    const auto bytes = EncodeToBytes(*bitmap);
    const auto segments = ParseSegments(bytes);
    EXPECT_TRUE(All(segments, 0xC0).empty());
    const auto sof2 = All(segments, 0xC2);
    ASSERT_EQ(sof2.size(), 1u);
    // Byte 5 of a SOF payload is the component count; it follows the precision, height and width.
    EXPECT_EQ(sof2[0]->Payload[5], c.components);
    EXPECT_EQ(All(segments, 0xDA).size(), c.scans) << (c.grayscale ? "grayscale" : "colour");
    EXPECT_EQ(All(segments, 0xDB).size(), c.grayscale ? 1u : 2u);
    EXPECT_TRUE(All(segments, 0xDD).empty());  // no restart interval
    ExpectJfifApp0(segments[1]);
    const auto decoded = DecodeJpeg(bytes);
    EXPECT_EQ(decoded.Error, "");
    EXPECT_EQ(decoded.Components, c.components);
    EXPECT_EQ(decoded.Width, 40);
  }
}

TEST(EncoderOutput, QualityScalesTheTablesWithinBaselineLimits) {
  // A flat 8x8 grey is enough, because only the DQT payloads are checked.
  auto bitmap = SolidBitmap(8, 8, 0x808080);
  // 1 and 100 hit the clamp at both ends (255 and 1), 50 gives the base tables, and 75 uses factor
  // 50.
  for (int quality : {1, 50, 75, 100}) {
    DefaultsScope defaults;
    JPEGDefaults.CompressionQuality = static_cast<uint8_t>(quality);
    const auto segments = ParseSegments(EncodeToBytes(*bitmap));
    const auto dqt = All(segments, 0xDB);
    ASSERT_EQ(dqt.size(), 2u);
    EXPECT_EQ(TableOf(*dqt[0], 0), Scaled(kLuminance, quality)) << "quality " << quality;
    EXPECT_EQ(TableOf(*dqt[1], 1), Scaled(kChrominance, quality)) << "quality " << quality;
  }
}

// Mean of each channel over the decoded picture.
std::array<double, 3> MeanColour(const testing::Decoded& d) {
  // Samples are interleaved, Components per pixel. Only the first Components entries of the result
  // get sums, so a grayscale picture leaves entries 1 and 2 at zero.
  std::array<double, 3> sum{};
  const size_t pixels = static_cast<size_t>(d.Width) * d.Height;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < d.Components; ++c) sum[c] += d.Samples[i * d.Components + c];
  for (double& s : sum) s /= static_cast<double>(pixels);
  return sum;
}

TEST(EncoderOutput, ColoursComeBackTrue) {
  struct Case {
    uint32_t rgb;
    std::array<double, 3> expected;
  };
  // Primaries, a mix and an uneven colour; each channel mean must come back within 4 levels of the
  // input.
  for (const Case& c : {Case{0xFF0000, {255, 0, 0}}, Case{0x00FF00, {0, 255, 0}}, Case{0x0000FF, {0, 0, 255}},
                        Case{0xFFFF00, {255, 255, 0}}, Case{0x204080, {32, 64, 128}}}) {
    auto bitmap = SolidBitmap(16, 16, c.rgb);
    if (c.rgb == 0xFF0000) {  // the bytes in memory are blue, green, red
      const uint8_t* row = bitmap->RowAddress(0);
      // MakeBitmap stores the low byte of rgb first, so for 0xFF0000 blue (0) is at offset 0 and
      // red (255) at offset 2.
      ASSERT_EQ(row[0], 0);
      ASSERT_EQ(row[2], 255);
    }
    const auto decoded = DecodeJpeg(EncodeToBytes(*bitmap));
    ASSERT_EQ(decoded.Error, "");
    ASSERT_EQ(decoded.Components, 3);
    const auto mean = MeanColour(decoded);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], c.expected[k], 4.0) << std::hex << c.rgb << " channel " << k;
  }
}

TEST(EncoderOutput, GrayscaleGivesTheLuminance) {
  DefaultsScope defaults;
  JPEGDefaults.Grayscale = true;
  struct Case {
    uint32_t rgb;
    double gray;
  };
  // The expected grays follow the 0.299, 0.587, 0.114 luminance weights: 0.299*255 is about 76,
  // 0.114*255 about 29 and 0.587*255 about 150.
  for (const Case& c : {Case{0xFF0000, 76}, Case{0x0000FF, 29}, Case{0x00FF00, 150}, Case{0xFFFFFF, 255}}) {
    auto bitmap = SolidBitmap(8, 8, c.rgb);
    const auto decoded = DecodeJpeg(EncodeToBytes(*bitmap));
    ASSERT_EQ(decoded.Error, "");
    ASSERT_EQ(decoded.Components, 1);
    EXPECT_NEAR(MeanColour(decoded)[0], c.gray, 1.5) << std::hex << c.rgb;
  }
}

TEST(EncoderOutput, PicturesWithoutPixelsGiveAnEmptyStream) {
  // Four pictures without pixels: no bitmap copied at all, a default TBitmap, and 24-bit bitmaps
  // of width 0 and of height 0.
  std::vector<std::unique_ptr<TBitmap>> bitmaps;
  bitmaps.push_back(nullptr);
  bitmaps.push_back(std::make_unique<TBitmap>());
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelDepth(pd24Bit);
    b->SetSize(w, h);
    bitmaps.push_back(std::move(b));
  }
  for (auto& bitmap : bitmaps) {
    TJPEGImage image;
    if (bitmap) image.CopyFrom(bitmap.get());
    int notifications = 0;
    image.OnProgress = [&](TGraphic*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
      ++notifications;
    };
    // Writing gives no bytes, yet it sets the holder's Data to a stream of size 0 and makes no
    // progress calls.
    EXPECT_TRUE(testing::JpegBytes(image).empty());
    ASSERT_NE(image.Image().Data, nullptr);
    EXPECT_EQ(image.Image().Data->Size(), 0);
    EXPECT_EQ(image.Image().Width, 0);
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(image.Empty());  // it has a data stream now, of size 0
  }
}

TEST(EncoderOutput, OneRowAndOneColumnPicturesEncode) {
  struct Case {
    int32_t w, h;
  };
  // Sizes smaller than one block or one MCU in either direction, plus a long single row and a long
  // single column; each must encode without throwing, keep its size and decode as red.
  for (const Case& c : {Case{1, 1}, Case{300, 1}, Case{1, 2}, Case{1, 70}, Case{2, 2}}) {
    auto bitmap = SolidBitmap(c.w, c.h, 0xFF0000);
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    std::vector<uint8_t> bytes;
    ASSERT_NO_THROW(bytes = testing::JpegBytes(image)) << c.w << " x " << c.h;
    EXPECT_EQ(image.Image().Width, c.w);
    EXPECT_EQ(image.Image().Height, c.h);
    const auto decoded = DecodeJpeg(bytes);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_EQ(decoded.Width, c.w);
    EXPECT_EQ(decoded.Height, c.h);
    EXPECT_NEAR(MeanColour(decoded)[0], 255, 4);
  }
  // The bitmap's own rule stands: a one-row bitmap has no row 1.
  auto one = SolidBitmap(4, 1, 0);
  EXPECT_THROW(one->RowAddress(1), EInvalidGraphicOperation);
}

TEST(EncoderOutput, SizeLimitIs65500EitherWay) {
  struct Case {
    int32_t w, h;
    bool ok;
  };
  // The limit is the same on both axes: 65500 encodes, and 65501 throws even when the other side
  // is 2.
  for (const Case& c : {Case{65500, 1, true}, Case{1, 65500, true}, Case{65501, 1, false}, Case{1, 65501, false},
                        Case{65501, 2, false}}) {
    auto bitmap = SolidBitmap(c.w, c.h, 0x336699);
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    std::vector<testing::ProgressCall> calls;
    image.OnProgress = [&](TGraphic* s, TProgressStage st, uint8_t p, bool r, const TRect& rect,
                           const std::string& m) { calls.push_back({s, st, p, r, rect, m}); };
    if (c.ok) {
      const auto segments = ParseSegments(testing::JpegBytes(image));
      const auto sof = All(segments, 0xC0);
      ASSERT_EQ(sof.size(), 1u);
      // The encoded dimensions are read straight from SOF0, height first.
      EXPECT_EQ(Be16(sof[0]->Payload, 1), c.h);
      EXPECT_EQ(Be16(sof[0]->Payload, 3), c.w);
      continue;
    }
    try {
      testing::JpegBytes(image);
      ADD_FAILURE() << c.w << " x " << c.h << " encoded";
    } catch (const EJPEG& e) {
      // The failure raises EJPEG, whose message carries the numeric code.
      EXPECT_STREQ(e.what(), "JPEG error #41");
      EXPECT_EQ(e.Code(), 41);
    }
    // It fails as compression starts, after psStarting; psEnding still comes, with 0.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Stage, TProgressStage::psStarting);
    EXPECT_EQ(calls[1].Stage, TProgressStage::psEnding);
    EXPECT_EQ(calls[1].Percent, 0);
    EXPECT_EQ(image.Image().Data, nullptr) << "no partial data kept";
    EXPECT_EQ(image.Image().Width, 0);
  }
}

TEST(EncoderOutput, OtherPixelDepthsAreConvertedOnACopy) {
  auto reference = MakeBitmap(12, 10, Gradient);
  // Reference bytes from a 24-bit bitmap of the same pixels; the 32-bit version must encode to
  // identical bytes.
  const auto expected = EncodeToBytes(*reference);

  auto wide = std::make_unique<TBitmap>();
  wide->SetPixelDepth(pd32Bit);
  wide->SetSize(12, 10);
  for (int32_t y = 0; y < 10; ++y) {
    uint8_t* row = wide->RowAddress(y);
    for (int32_t x = 0; x < 12; ++x) {
      const uint32_t rgb = Gradient(x, y);
      // Four bytes per pixel, with blue, green and red in the first three; the fourth is left as
      // SetSize made it.
      row[4 * x] = static_cast<uint8_t>(rgb);
      row[4 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(rgb >> 16);
    }
  }
  TJPEGImage image;
  image.CopyFrom(wide.get());
  EXPECT_EQ(testing::JpegBytes(image), expected);
  // Conversion to 24 bits works on a copy, so the bitmap the image holds keeps 32 bits.
  EXPECT_EQ(image.Bitmap()->PixelDepth(), pd32Bit) << "the image's own bitmap is untouched";
  EXPECT_EQ(wide->PixelDepth(), pd32Bit);
}

TEST(EncoderOutput, MemoryStreamThatCannotGrowFailsAndKeepsNoPartialData) {
  auto bitmap = MakeBitmap(256, 256, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  // 8192 bytes is too small for a 256 x 256 gradient, so the encoder's stream must fail while
  // growing. The limit is process-wide, which is why every path below sets it back to 0.
  TMemoryStream::SetCapacityLimitForTesting(8192);
  try {
    testing::JpegBytes(image);
    ADD_FAILURE() << "the stream grew past its limit";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
  } catch (...) {
    TMemoryStream::SetCapacityLimitForTesting(0);
    throw;
  }
  TMemoryStream::SetCapacityLimitForTesting(0);
  // The failed write keeps neither data nor a recorded size.
  EXPECT_EQ(image.Image().Data, nullptr);
  EXPECT_EQ(image.Image().Width, 0);
  // The next write compresses again, in full.
  const auto bytes = testing::JpegBytes(image);
  EXPECT_EQ(DecodeJpeg(bytes).Error, "");
  // The retry must equal a fresh image's bytes, so nothing from the failed attempt carries over.
  EXPECT_EQ(bytes, EncodeToBytes(*bitmap));
}

}  // namespace
}  // namespace picvert
