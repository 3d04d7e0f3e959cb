/*
 * Tests decoding a TJPEGImage. It checks scaled sizes against the codec's own, and for each
 * combination of decoding settings the depth, palette and picture quality, including an exact
 * match with the codec for gray data at 8 bits. It also checks that a JPEGMEM limit in the
 * environment is ignored, how decoded or plain pixels are copied out, the empty cases, and
 * decoding again after a setting changes. Two codec helpers drive libjpeg directly as a reference,
 * and the last tests cover the top-down row helpers the comparisons rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <set>

#include <jpeglib.h>

#include "graphics/bitmap.h"
#include "graphics/bitmap_rows.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::LoadedImage;
using testing::MakeBitmap;
using testing::Psnr;
using testing::Smooth;

// Sets progressive and grayscale encoding only for this one encode, inside a DefaultsScope.
std::vector<uint8_t> Encode(TBitmap& bitmap, bool progressive, bool grayData = false) {
  DefaultsScope scope;
  JPEGDefaults.ProgressiveEncoding = progressive;
  JPEGDefaults.Grayscale = grayData;
  return testing::EncodeToBytes(bitmap);
}

// The output size the codec itself gives for a scale of 1 / denominator.
std::pair<int, int> CodecOutputSize(const std::vector<uint8_t>& bytes, unsigned denominator) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // The header must be read before the scale is set; jpeg_calc_output_dimensions then works out
  // the size without decoding any pixels.
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = denominator;
  jpeg_calc_output_dimensions(&cinfo);
  std::pair<int, int> size{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  jpeg_destroy_decompress(&cinfo);
  return size;
}

TEST(Decode, ScalesGiveTheCodecsSizes) {
  auto original = MakeBitmap(101, 67, Smooth);
  const auto bytes = Encode(*original, false);
  // A scaled side is the full side divided and rounded up.
  const std::pair<TJPEGScale, std::pair<int, int>> sizes[] = {
      {jsFullSize, {101, 67}}, {jsHalf, {51, 34}}, {jsQuarter, {26, 17}}, {jsEighth, {13, 9}}};
  for (const auto& [scale, expected] : sizes) {
    auto image = LoadedImage(bytes);
    image->SetScale(scale);
    // The scale's value serves as a power of two here, so jsHalf asks the codec for 1/2 and
    // jsEighth for 1/8.
    EXPECT_EQ(CodecOutputSize(bytes, 1u << scale), expected) << int{scale};
    TBitmap& decoded = image->DecodedBitmap();
    EXPECT_EQ(decoded.Width(), expected.first) << int{scale};
    EXPECT_EQ(decoded.Height(), expected.second) << int{scale};
    // Once decoded, the image reports the scaled size rather than the size in the data.
    EXPECT_EQ(image->Width(), expected.first) << "the bitmap's size once decoded";
  }
  EXPECT_EQ(CodecOutputSize(bytes, 8), (std::pair<int, int>{13, 9}));
}

// ---- the decoding settings ----

struct Setting {
  const char* name;
  bool grayscale = false;
  TJPEGPixelFormat format = jf24Bit;
  TJPEGPerformance performance = jpBestQuality;
  bool smoothing = true;
  // progressiveData decides how the test data is encoded; progressiveDisplay is the image's own
  // decoding setting.
  bool progressiveData = false;
  bool progressiveDisplay = false;
  double minPsnr = 0;  // against the original, or its gray for gray output
  bool grayData = false;  // one-component data, compared exactly with the codec's own 8-bit output
};

// Keeps test names stable: the case's name, not its bytes.
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

// The gray a decoder gives for a colour: its luminance.
uint32_t GrayOf(uint32_t rgb) {
  // Weights each channel by its luminance share and rounds; pure red 255 gives 76.245, which
  // becomes 76.
  const double y = 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF);
  const auto v = static_cast<uint32_t>(std::lround(y));
  return v << 16 | v << 8 | v;
}

// What the codec library's own decoder makes of one-component data with an
// 8-bit setting: the gray of every pixel, top row first, and the palette size.
struct CodecGray {
  std::vector<uint8_t> Grays;
  int Colours = 0;
};
// Drives the codec with the float DCT, block smoothing as set and 236 colours. For best speed it
// switches to the fast integer DCT, one-pass quantizing and ordered dither, which are the settings
// the image's 8-bit decode must match.
CodecGray CodecEightBitGray(const std::vector<uint8_t>& bytes, const Setting& c) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.do_block_smoothing = c.smoothing ? TRUE : FALSE;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.quantize_colors = TRUE;
  cinfo.desired_number_of_colors = 236;
  if (c.performance == jpBestSpeed) {
    cinfo.dct_method = JDCT_IFAST;
    cinfo.two_pass_quantize = FALSE;
    cinfo.dither_mode = JDITHER_ORDERED;
  }
  jpeg_start_decompress(&cinfo);
  CodecGray out;
  out.Colours = cinfo.actual_number_of_colors;
  std::vector<JSAMPLE> row(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    // Gray output has one component, so colormap[0] turns each index into its gray value.
    for (JSAMPLE index : row) out.Grays.push_back(cinfo.colormap[0][index]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

class DecodeSetting : public ::testing::TestWithParam<Setting> {};

// For each case, decodes a 96 by 80 picture with the case's settings and checks its depth, its
// palette, how gray it is and its fidelity to the original.
TEST_P(DecodeSetting, GivesTheDepthColoursAndPicture) {
  const Setting& c = GetParam();
  auto original = MakeBitmap(96, 80, Smooth);
  const auto bytes = Encode(*original, c.progressiveData, c.grayData);
  auto image = LoadedImage(bytes);
  image->SetGrayscale(c.grayscale);
  image->SetPixelFormat(c.format);
  image->SetPerformance(c.performance);
  image->SetSmoothing(c.smoothing);
  image->SetProgressiveDisplay(c.progressiveDisplay);
  TBitmap& decoded = image->DecodedBitmap();
  ASSERT_EQ(decoded.Width(), 96);
  ASSERT_EQ(decoded.Height(), 80);

  // Grayscale output or an 8-bit format must give an indexed bitmap.
  const bool indexed = c.grayscale || c.format == jf8Bit;
  if (indexed) {
    ASSERT_EQ(decoded.PixelDepth(), pd8Bit);
    HPALETTE palette = decoded.Palette();
    ASSERT_NE(palette, nullptr);
    const int entries = GetPaletteEntries(palette, 0, 0, nullptr);
    EXPECT_GT(entries, 1);
    EXPECT_LE(entries, 236);
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 96; ++x) ASSERT_LT(decoded.RowAddress(y)[x], entries) << x << "," << y;
  } else {
    EXPECT_EQ(decoded.PixelDepth(), pd24Bit);
  }
  const TPixelRows rows = TopDownRows24(decoded);
  std::set<uint32_t> colours;
  bool allGray = true;
  for (size_t i = 0; i + 2 < rows.Bytes.size(); i += 3) {
    // Packs each pixel into one value so the set counts distinct colours; allGray records whether
    // every pixel has equal channels.
    colours.insert(rows.Bytes[i] | rows.Bytes[i + 1] << 8 | rows.Bytes[i + 2] << 16);
    allGray = allGray && rows.Bytes[i] == rows.Bytes[i + 1] && rows.Bytes[i + 1] == rows.Bytes[i + 2];
  }
  if (indexed) {
    EXPECT_LE(colours.size(), 236u);
  }
  // The picture must be gray exactly when gray output was asked for or the data itself is gray.
  EXPECT_EQ(allGray, c.grayscale || c.grayData);

  // For gray data at 8 bits, the palette size and every pixel must equal the codec's own output,
  // not just come close.
  if (c.grayData && indexed) {
    const CodecGray codec = CodecEightBitGray(bytes, c);
    EXPECT_EQ(GetPaletteEntries(decoded.Palette(), 0, 0, nullptr), codec.Colours);
    ASSERT_EQ(codec.Grays.size() * 3, rows.Bytes.size());
    for (size_t i = 0; i < codec.Grays.size(); ++i)
      ASSERT_EQ(rows.Bytes[3 * i], codec.Grays[i]) << "pixel " << i % 96 << "," << i / 96;
  }

  // A gray result is compared against the gray of the original, since comparing it with the
  // colours would lower the PSNR.
  auto reference = c.grayscale || c.grayData ? MakeBitmap(96, 80, [](int32_t x, int32_t y) { return GrayOf(Smooth(x, y)); })
                               : MakeBitmap(96, 80, Smooth);
  EXPECT_GT(Psnr(decoded, *reference), c.minPsnr);
}

// Each case's name becomes its test name, through the lambda and PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeSetting,
    ::testing::Values(Setting{.name = "Colour", .minPsnr = 35},
                      Setting{.name = "ColourBestSpeed", .performance = jpBestSpeed, .minPsnr = 33},
                      Setting{.name = "ColourWithoutSmoothing", .smoothing = false, .minPsnr = 35},
                      Setting{.name = "EightBit", .format = jf8Bit, .minPsnr = 25},
                      Setting{.name = "EightBitBestSpeed", .format = jf8Bit, .performance = jpBestSpeed, .minPsnr = 20},
                      Setting{.name = "Gray", .grayscale = true, .minPsnr = 35},
                      Setting{.name = "GrayBestSpeed", .grayscale = true, .performance = jpBestSpeed, .minPsnr = 30},
                      Setting{.name = "ProgressiveData", .progressiveData = true, .minPsnr = 35},
                      Setting{.name = "ProgressiveDisplay", .progressiveData = true, .progressiveDisplay = true,
                              .minPsnr = 35},
                      Setting{.name = "ProgressiveDisplayEightBit", .format = jf8Bit, .progressiveData = true,
                              .progressiveDisplay = true, .minPsnr = 25},
                      Setting{.name = "ProgressiveDisplayEightBitBestSpeed", .format = jf8Bit,
                              .performance = jpBestSpeed, .progressiveData = true, .progressiveDisplay = true,
                              .minPsnr = 20},
                      Setting{.name = "ProgressiveDisplayGray", .grayscale = true, .progressiveData = true,
                              .progressiveDisplay = true, .minPsnr = 35},
                      Setting{.name = "ProgressiveDisplayOfBaselineData", .progressiveDisplay = true, .minPsnr = 35},
                      Setting{.name = "GrayDataEightBit", .format = jf8Bit, .minPsnr = 35, .grayData = true},
                      Setting{.name = "GrayDataEightBitBestSpeed", .format = jf8Bit, .performance = jpBestSpeed,
                              .minPsnr = 35, .grayData = true},
                      Setting{.name = "GrayData", .minPsnr = 35, .grayData = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The codec reads a memory limit from the environment; a tiny one must not
// break a progressive picture, whose coefficients need room, either way.
TEST(Decode, EnvironmentMemoryLimitIsNotObeyed) {
  auto original = MakeBitmap(96, 80, Smooth);
  const auto progressive = Encode(*original, true);
  // JPEGMEM=1 stays set for both the progressive decode and the encode that follows.
  setenv("JPEGMEM", "1", 1);
  std::vector<uint8_t> again;
  double psnr = 0;
  try {
    auto image = LoadedImage(progressive);
    psnr = Psnr(image->DecodedBitmap(), *original);
    // Encoding again under the limit must give the same bytes as the encode done before it was
    // set.
    again = Encode(*original, true);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // The variable is removed even after a failure, because the catch above stops exceptions from
  // leaving the test early.
  unsetenv("JPEGMEM");
  EXPECT_GT(psnr, 35);
  EXPECT_EQ(again, progressive);
}

// ---- handing the picture out ----

TEST(Decode, CopyIntoABitmapSharesTheDecodedPixels) {
  auto original = MakeBitmap(40, 24, Smooth);
  auto image = LoadedImage(Encode(*original, false));
  TBitmap target;
  target.CopyFrom(image.get());
  ASSERT_NE(image->Bitmap(), nullptr) << "decoded on demand";
  EXPECT_EQ(&target.Image(), &image->Bitmap()->Image());
  EXPECT_GT(Psnr(target, *original), 35.0);
}

// CopyInto accepts no other target: it throws EConvertError both for another TJPEGImage and for
// null, and decodes nothing first.
TEST(Decode, CopyIntoAnythingElseIsRefusedWithoutDecoding) {
  auto original = MakeBitmap(8, 8, Smooth);
  auto image = LoadedImage(Encode(*original, false));
  TJPEGImage other;
  try {
    image->CopyInto(&other);
    FAIL() << "copied";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TJPEGImage to a TJPEGImage");
  }
  EXPECT_THROW(image->CopyInto(nullptr), EConvertError);
  EXPECT_EQ(image->Bitmap(), nullptr);
  EXPECT_TRUE(other.Empty());
}

// The image holds pixels but no data, so changing the scale cannot drop them, and a copy shares
// the original's image at full size.
TEST(Decode, PixelsWithoutDataAreHandedOutAsTheyAre) {
  auto original = MakeBitmap(8, 8, Smooth);
  TJPEGImage image;
  image.CopyFrom(original.get());
  image.SetScale(jsHalf);  // nothing to decode again from: the pixels stay
  TBitmap target;
  target.CopyFrom(&image);
  EXPECT_EQ(&target.Image(), &original->Image());
  EXPECT_EQ(target.Width(), 8);
}

// Both an image that was never loaded and one loaded from an empty stream give an empty bitmap
// instead of an error.
TEST(Decode, NeitherPixelsNorDataGiveAnEmptyBitmap) {
  TJPEGImage blank;
  EXPECT_TRUE(blank.DecodedBitmap().Empty());
  EXPECT_TRUE(blank.Empty());

  TJPEGImage noBytes;
  TMemoryStream empty;
  noBytes.ReadJpegStream(empty);
  EXPECT_TRUE(noBytes.DecodedBitmap().Empty());
}

TEST(Decode, ChangingADecodingSettingDecodesAgain) {
  auto original = MakeBitmap(64, 32, Smooth);
  auto image = LoadedImage(Encode(*original, false));
  EXPECT_EQ(image->DecodedBitmap().Width(), 64);
  image->SetScale(jsHalf);
  // A new scale drops the decoded bitmap; the next request decodes again at half width, 32.
  EXPECT_EQ(image->Bitmap(), nullptr);
  EXPECT_EQ(image->DecodedBitmap().Width(), 32);
  image->SetScale(jsHalf);  // unchanged: the bitmap stays
  EXPECT_NE(image->Bitmap(), nullptr);
}

TEST(Decode, PixelRowsComeTopFirstInBothWidths) {
  // Each pixel is a different multiple of 0x102030; for x = 2 and y = 1 this is 6 * 0x102030 =
  // 0x60C120.
  auto original = MakeBitmap(3, 2, [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (1 + x + 3 * y)); });
  const TPixelRows rows32 = TopDownRows32(*original);
  const TPixelRows rows24 = TopDownRows24(*original);
  ASSERT_EQ(rows32.Bytes.size(), 24u);
  ASSERT_EQ(rows24.Bytes.size(), 18u);
  // Three 4-byte pixels make a 12-byte stride with no padding.
  EXPECT_EQ(rows32.Stride, 12);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const uint32_t rgb = static_cast<uint32_t>(0x102030 * (1 + x + 3 * y)) & 0xFFFFFF;
      const uint8_t* p32 = rows32.Bytes.data() + y * 12 + 4 * x;
      const uint8_t* p24 = rows24.Bytes.data() + y * 9 + 3 * x;
      // Bytes run blue, green, red, so the first byte is the low byte of the 0xRRGGBB value; the
      // 32-bit rows add an alpha of 0xFF.
      EXPECT_EQ(p32[0] | p32[1] << 8 | p32[2] << 16, static_cast<int>(rgb));
      EXPECT_EQ(p32[3], 0xFF);
      EXPECT_EQ(p24[0] | p24[1] << 8 | p24[2] << 16, static_cast<int>(rgb));
    }
  EXPECT_EQ(original->PixelDepth(), pd24Bit);

  auto back = BitmapFromTopDownRows32(rows32.Bytes.data(), 3, 2, rows32.Stride);
  // An infinite PSNR means the round trip through 32-bit rows is exact.
  EXPECT_EQ(Psnr(*back, *original), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(TopDownRows32(*std::make_unique<TBitmap>()).Bytes.empty());
  // A stride of 8 is shorter than the 12 bytes three 32-bit pixels need, so the call is refused.
  EXPECT_THROW(BitmapFromTopDownRows32(rows32.Bytes.data(), 3, 2, 8), EInvalidGraphic);
}

// Expanding an 8-bit decode into 32-bit rows must give each pixel its palette entry in blue,
// green, red order.
TEST(Decode, EightBitRowsGiveThePaletteColours) {
  auto original = MakeBitmap(48, 32, Smooth);
  auto image = LoadedImage(Encode(*original, false));
  image->SetPixelFormat(jf8Bit);
  TBitmap& decoded = image->DecodedBitmap();
  PALETTEENTRY entries[256];
  const int count = GetPaletteEntries(decoded.Palette(), 0, 256, entries);
  const TPixelRows rows = TopDownRows32(decoded);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      const int index = decoded.RowAddress(y)[x];
      ASSERT_LT(index, count);
      const uint8_t* p = rows.Bytes.data() + y * rows.Stride + 4 * x;
      ASSERT_EQ(p[2], entries[index].peRed);
      ASSERT_EQ(p[1], entries[index].peGreen);
      ASSERT_EQ(p[0], entries[index].peBlue);
    }
}

}  // namespace
}  // namespace picvert
