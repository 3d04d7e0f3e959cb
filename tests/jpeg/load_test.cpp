/*
 * Checks how TJPEGImage takes in JPEG bytes. Loading from a stream or a file keeps the raw bytes
 * in a shared data holder and reads only the header; decoding to a bitmap happens later, on
 * demand, through DecodedBitmap. The fixtures build smooth test pictures and encode them,
 * HolderBytes reads back what the holder keeps, and MarkerAt finds JPEG markers so the bad-data
 * cases can damage chosen header fields. Failures are checked for the codec's error code, for
 * leaving the holder's bytes in place, for firing no change event and for keeping no half-decoded
 * bitmap.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <jpeglib.h>
#include <jerror.h>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/temp_dir.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::LoadedImage;
using testing::MakeBitmap;
using testing::Psnr;
using testing::Smooth;

// The Smooth pattern is also what the PSNR checks compare against; 96 x 80 is the size most tests
// expect back.
std::vector<uint8_t> SmoothJpeg(int32_t width = 96, int32_t height = 80) {
  auto bitmap = MakeBitmap(width, height, Smooth);
  return testing::EncodeToBytes(*bitmap);
}

// Returns an empty vector when the holder has no data stream. Size() is reached through a
// const_cast on the const pointer the holder hands out.
std::vector<uint8_t> HolderBytes(const TJPEGImage& image) {
  const TMemoryStream* data = image.Image().Data.get();
  if (data == nullptr) return {};
  return {data->Memory(), data->Memory() + const_cast<TMemoryStream*>(data)->Size()};
}

// Loading must drop the bitmap copied in before and record the header's 96 x 80. It must keep the
// whole file as bytes, mark the palette changed, fire OnChange exactly once with the image as
// sender, and consume the stream to its end.
TEST(Load, GivesDataOnlyWithTheHeadersSize) {
  const auto bytes = SmoothJpeg(96, 80);
  TJPEGImage image;
  // A 5 x 5 bitmap copied in first, so the test can see that loading discards it.
  auto previous = MakeBitmap(5, 5, Smooth);
  image.CopyFrom(previous.get());
  int changes = 0;
  TGraphic* sender = nullptr;
  image.OnChange = [&](TGraphic* s) {
    ++changes;
    sender = s;
  };
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  image.ReadJpegStream(stream);

  EXPECT_EQ(image.Bitmap(), nullptr) << "the previous picture is gone";
  EXPECT_FALSE(image.Empty());
  EXPECT_EQ(image.Width(), 96);
  EXPECT_EQ(image.Height(), 80);
  EXPECT_EQ(HolderBytes(image), bytes);
  EXPECT_FALSE(image.Image().Grayscale);
  EXPECT_FALSE(image.ProgressiveEncoding());
  EXPECT_TRUE(image.PaletteModified);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sender, &image);
  EXPECT_EQ(stream.Position(), stream.Size());
}

// Four junk bytes come before the JPEG. Reading from position 4 must yield exactly the JPEG, so
// the holder takes only what lies from the position on.
TEST(Load, TakesTheBytesFromTheStreamsPositionToItsEnd) {
  const auto bytes = SmoothJpeg(16, 8);
  TMemoryStream stream;
  stream.WriteBuffer("junk", 4);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(4);
  TJPEGImage image;
  image.ReadJpegStream(stream);
  EXPECT_EQ(HolderBytes(image), bytes);
  EXPECT_EQ(image.Width(), 16);
}

// After CopyFrom, b shares a's holder. Loading into b must give b a holder of its own rather than
// overwrite the shared one, leaving a as the only user of its holder (count 1).
TEST(Load, SharedHolderOfAnotherImageKeepsItsData) {
  const auto first = SmoothJpeg(16, 8);
  auto a = LoadedImage(first);
  TJPEGImage b;
  b.CopyFrom(a.get());
  TMemoryStream stream;
  const auto second = SmoothJpeg(24, 8);
  stream.WriteBuffer(second.data(), static_cast<int64_t>(second.size()));
  stream.SetPosition(0);
  b.ReadJpegStream(stream);
  EXPECT_EQ(HolderBytes(*a), first);
  EXPECT_EQ(HolderBytes(b), second);
  EXPECT_EQ(a->Image().ReferenceCount(), 1);
}

// DecodedBitmap decodes to 24 bits within 35 dB PSNR of the source, and the result is then kept as
// Bitmap().
TEST(Load, RoundTripDecodesCloseToTheOriginal) {
  auto original = MakeBitmap(96, 80, Smooth);
  auto image = LoadedImage(testing::EncodeToBytes(*original));
  TBitmap& decoded = image->DecodedBitmap();
  EXPECT_EQ(decoded.PixelDepth(), pd24Bit);
  EXPECT_GT(Psnr(decoded, *original), 35.0);
  EXPECT_EQ(image->Bitmap(), &decoded) << "kept for the next demand";
}

TEST(Load, PureColoursComeBackInTheirPlaces) {
  // Blue first in memory: a swap of red and blue would show here.
  for (uint32_t rgb : {0xFF0000u, 0x0000FFu, 0x00FF00u}) {
    auto original = testing::SolidBitmap(16, 16, rgb);
    auto image = LoadedImage(testing::EncodeToBytes(*original));
    // Pixel (7, 7): 3 bytes per pixel, so px[2] must hold red and px[0] blue. A tolerance of 4
    // allows for compression loss.
    const uint8_t* px = image->DecodedBitmap().RowAddress(7) + 3 * 7;
    EXPECT_NEAR(px[2], (rgb >> 16) & 0xFF, 4) << std::hex << rgb;
    EXPECT_NEAR(px[1], (rgb >> 8) & 0xFF, 4) << std::hex << rgb;
    EXPECT_NEAR(px[0], rgb & 0xFF, 4) << std::hex << rgb;
  }
}

TEST(Load, GrayscaleFileIsRecordedAndDecodesGrayInColourOutput) {
  DefaultsScope scope;
  // The file is written grayscale, and the default is turned off again before loading, so the
  // recorded Grayscale flag must come from the file. Decoding still gives 24 bits, with all three
  // channels equal.
  JPEGDefaults.Grayscale = true;
  auto original = MakeBitmap(32, 16, Smooth);
  const auto bytes = testing::EncodeToBytes(*original);
  JPEGDefaults.Grayscale = false;
  auto image = LoadedImage(bytes);
  EXPECT_TRUE(image->Image().Grayscale);
  TBitmap& decoded = image->DecodedBitmap();
  ASSERT_EQ(decoded.PixelDepth(), pd24Bit);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const uint8_t* px = decoded.RowAddress(y) + 3 * x;
      ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << x << "," << y;
    }
}

// Encodes the same picture twice, progressive and baseline. Saving after the load must write the
// loaded bytes unchanged, and loading the baseline bytes afterwards must clear the flag.
TEST(Load, ProgressiveDataSetsTheFlagAndSavesUnchanged) {
  DefaultsScope scope;
  JPEGDefaults.ProgressiveEncoding = true;
  auto original = MakeBitmap(64, 48, Smooth);
  const auto progressive = testing::EncodeToBytes(*original);
  JPEGDefaults.ProgressiveEncoding = false;
  const auto baseline = testing::EncodeToBytes(*original);

  TJPEGImage image;
  ASSERT_FALSE(image.ProgressiveEncoding());
  TMemoryStream stream;
  stream.WriteBuffer(progressive.data(), static_cast<int64_t>(progressive.size()));
  stream.SetPosition(0);
  image.ReadJpegStream(stream);
  EXPECT_TRUE(image.ProgressiveEncoding());
  EXPECT_GT(Psnr(image.DecodedBitmap(), *original), 35.0);

  testing::TempDir dir;
  const std::string path = dir.File("out.jpg");
  image.SaveToJpegFile(path);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, progressive) << "saved as loaded, not compressed again";

  // Clear empties the stream so that the baseline bytes start at position 0 again.
  stream.Clear();
  stream.WriteBuffer(baseline.data(), static_cast<int64_t>(baseline.size()));
  stream.SetPosition(0);
  image.ReadJpegStream(stream);
  EXPECT_FALSE(image.ProgressiveEncoding()) << "follows the data loaded last";
}

TEST(Load, FromAFileAndFromAMissingOne) {
  testing::TempDir dir;
  const auto bytes = SmoothJpeg(40, 30);
  const std::string path = dir.File("in.jpg");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TJPEGImage image;
  image.LoadFromJpegFile(path);
  EXPECT_EQ(HolderBytes(image), bytes);
  EXPECT_EQ(image.DecodedBitmap().Width(), 40);
  // The file is closed again: it can be written.
  EXPECT_NO_THROW(TFileStream(path, TFileMode::fmCreate));

  TJPEGImage missing;
  // A missing file throws EFOpenError and leaves the image empty.
  EXPECT_THROW(missing.LoadFromJpegFile(dir.File("none.jpg")), EFOpenError);
  EXPECT_TRUE(missing.Empty());
}

// ---- bad data ----

struct BadData {
  const char* name;
  // Alters the encoded bytes in place before they are loaded.
  std::function<void(std::vector<uint8_t>&)> damage;
  int loadCode;    // EJPEG code at loading, 0 when the header reads
  int decodeCode;  // EJPEG code at decoding, 0 when it decodes
};

// Keeps test names stable: the case's name, not its bytes.
void PrintTo(const BadData& c, std::ostream* os) { *os << c.name; }

// Finds the first marker of a kind; its position is that of the 0xFF.
size_t MarkerAt(const std::vector<uint8_t>& bytes, uint8_t marker) {
  // The bound i + 1 < size keeps bytes[i + 1] in range. Returning 0 after recording the failure
  // keeps the callers' indexing within the vector.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == marker) return i;
  ADD_FAILURE() << "no marker " << int{marker};
  return 0;
}

class LoadBadData : public ::testing::TestWithParam<BadData> {};

// Each case either fails in ReadJpegStream with loadCode, or loads and then either decodes or
// fails at each decoding attempt with decodeCode; the message must read "JPEG error #" followed by
// the code.
TEST_P(LoadBadData, FailsWithTheCodecsCode) {
  const BadData& c = GetParam();
  auto bytes = SmoothJpeg(96, 80);
  c.damage(bytes);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TJPEGImage image;
  int changes = 0;
  image.OnChange = [&](TGraphic*) { ++changes; };
  if (c.loadCode != 0) {
    try {
      image.ReadJpegStream(stream);
      FAIL() << "loaded";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), c.loadCode);
      EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(c.loadCode));
    }
    // A header failure still leaves the damaged bytes in the holder and fires no OnChange.
    EXPECT_EQ(HolderBytes(image), bytes) << "the bytes stay in the holder";
    EXPECT_EQ(changes, 0);
    return;
  }
  ASSERT_NO_THROW(image.ReadJpegStream(stream));
  if (c.decodeCode == 0) {
    TBitmap* decoded = nullptr;
    ASSERT_NO_THROW(decoded = &image.DecodedBitmap());
    EXPECT_EQ(decoded->Width(), 96);
    return;
  }
  // The decode is tried twice: the second attempt must fail with the same code rather than return
  // something left from the first, and neither attempt may leave a Bitmap().
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      image.DecodedBitmap();
      FAIL() << "decoded";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), c.decodeCode);
    }
    EXPECT_EQ(image.Bitmap(), nullptr) << "no half picture is kept";
  }
  TBitmap target;
  // Copying into a TBitmap decodes as well, so it throws the same way, leaves the target empty and
  // leaves the holder's bytes untouched.
  EXPECT_THROW(target.CopyFrom(&image), EJPEG);
  EXPECT_TRUE(target.Empty());
  EXPECT_EQ(HolderBytes(image), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBadData,
    ::testing::Values(
        BadData{"NotJpeg", [](auto& b) { b.assign({'B', 'M', 1, 2, 3, 4, 5, 6}); }, JERR_NO_SOI, 0},
        BadData{"HeaderCutShort", [](auto& b) { b.resize(40); }, JERR_INPUT_EOF, 0},
        BadData{"OnlyTheStartMarker", [](auto& b) { b.resize(2); }, JERR_INPUT_EOF, 0},
        BadData{"TablesWithoutAPicture",
                [](auto& b) {
                  // Cuts the file just before the start-of-frame marker and ends it with an
                  // end-of-image marker (FF D9), so the tables are read but no frame follows.
                  b.resize(MarkerAt(b, 0xC0));
                  b.push_back(0xFF);
                  b.push_back(0xD9);
                },
                JERR_NO_IMAGE, 0},
        BadData{"TwelveBitSamples", [](auto& b) { b[MarkerAt(b, 0xC0) + 4] = 12; }, JERR_BAD_PRECISION, 0},
        BadData{"ZeroWidth",
                [](auto& b) {
                  // In the start-of-frame segment, byte 4 after the marker is the sample
                  // precision, bytes 5-6 the height and bytes 7-8 the width, big-endian; zeroing
                  // 7-8 gives width 0.
                  const size_t sof = MarkerAt(b, 0xC0);
                  b[sof + 7] = 0;
                  b[sof + 8] = 0;
                },
                JERR_EMPTY_IMAGE, 0},
        // The codec would fill the missing part with gray and only warn; we refuse it.
        BadData{"CutInTheScan", [](auto& b) { b.resize(b.size() / 2); }, 0, JERR_INPUT_EOF},
        BadData{"WithoutTheEndMarker", [](auto& b) { b.resize(b.size() - 2); }, 0, JERR_INPUT_EOF},
        // Damaged coded data only warns: the picture decodes, wrong in places.
        BadData{"ScrambledScanData",
                [](auto& b) {
                  // Starts 40 bytes past the start-of-scan marker to spare the scan header and
                  // stops 40 bytes before the end to spare the end marker. Every 7th byte that
                  // neither is nor follows 0xFF is changed, so no marker or stuffed byte is
                  // touched, and the & 0x7F means no new 0xFF can appear.
                  for (size_t i = MarkerAt(b, 0xDA) + 40; i < b.size() - 40; i += 7)
                    if (b[i] != 0xFF && b[i - 1] != 0xFF) b[i] = static_cast<uint8_t>(b[i] * 13 + 1) & 0x7F;
                },
                0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ReadDataProperty reads a stated length and then that many bytes. Here the length is 4096 but
// only 100 bytes follow, so it must throw EReadError and keep the image's earlier bytes.
TEST(Load, StreamShorterThanItsStatedLengthIsAReadErrorAndChangesNothing) {
  const auto bytes = SmoothJpeg(16, 8);
  auto image = LoadedImage(bytes);
  TMemoryStream stream;
  const uint8_t length[4] = {0x00, 0x10, 0x00, 0x00};  // 4096, far more than follows
  stream.WriteBuffer(length, 4);
  stream.WriteBuffer(bytes.data(), 100);
  stream.SetPosition(0);
  try {
    image->ReadDataProperty(stream);
    FAIL() << "read";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_EQ(HolderBytes(*image), bytes) << "the picture it had";
}

// Damage anywhere gives a picture or one of our exceptions with every setting.
TEST(Load, DamagedDataNeverCrashes) {
  auto original = MakeBitmap(48, 40, Smooth);
  std::vector<std::vector<uint8_t>> sources{testing::EncodeToBytes(*original)};
  {
    DefaultsScope scope;
    JPEGDefaults.ProgressiveEncoding = true;
    sources.push_back(testing::EncodeToBytes(*original));
  }
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int decoded = 0, refused = 0;
  for (int round = 0; round < 120; ++round) {
    auto bytes = sources[static_cast<size_t>(round) % sources.size()];
    // Each round overwrites 1 to 4 random bytes, and every fifth round also truncates the file,
    // possibly to nothing.
    const int damage = 1 + static_cast<int>(next() % 4);
    for (int d = 0; d < damage; ++d) bytes[(next() >> 8) % bytes.size()] = static_cast<uint8_t>(next() >> 16);
    if (round % 5 == 0) bytes.resize((next() >> 8) % bytes.size());
    // Setting 0 is 24-bit colour; 1 and 3 are 8-bit with progressive display; 2 is 24-bit
    // grayscale with progressive display.
    for (int setting = 0; setting < 4; ++setting) {
      try {
        auto image = LoadedImage(bytes);
        image->SetPixelFormat(setting % 2 == 1 ? jf8Bit : jf24Bit);
        image->SetGrayscale(setting == 2);
        image->SetProgressiveDisplay(setting >= 1);
        image->DecodedBitmap();
        ++decoded;
      } catch (const Exception&) {
        ++refused;
      }
    }
  }
  // Both counts must be positive, so the damage is neither always harmless nor always fatal.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

TEST(Load, HugeStatedSizeFailsCleanlyAtDecoding) {
  auto bytes = SmoothJpeg(16, 16);
  const size_t sof = MarkerAt(bytes, 0xC0);
  // At offsets 5 and 7 after the start-of-frame marker, the big-endian height and width are each
  // set to 65000. The header loads with that size.
  for (size_t at : {sof + 5, sof + 7}) {  // height, then width: 65000 each
    bytes[at] = 0xFD;
    bytes[at + 1] = 0xE8;
  }
  auto image = LoadedImage(bytes);
  EXPECT_EQ(image->Width(), 65000);
  // The pixel store is refused before any row is decoded.
  EXPECT_THROW(image->DecodedBitmap(), EOutOfMemory);
  EXPECT_EQ(image->Bitmap(), nullptr);
}

TEST(Load, HugeStatedProgressivePictureFailsBeforeTheCodecAllocatesForIt) {
  DefaultsScope scope;
  JPEGDefaults.ProgressiveEncoding = true;
  auto bytes = testing::EncodeToBytes(*MakeBitmap(16, 16, Smooth));
  // A progressive file has its start-of-frame at marker C2 rather than C0; the height and width
  // sit at the same offsets.
  const size_t sof = MarkerAt(bytes, 0xC2);
  for (size_t at : {sof + 5, sof + 7}) {  // 30000 x 30000: the codec would keep ~2.6 GB of coefficients
    bytes[at] = 0x75;
    bytes[at + 1] = 0x30;
  }
  auto image = LoadedImage(bytes);
  EXPECT_EQ(image->Width(), 30000);
  EXPECT_THROW(image->DecodedBitmap(), EOutOfMemory);
}

}  // namespace
}  // namespace picvert
