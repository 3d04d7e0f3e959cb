// A bitmap that keeps no copy of its compressed file (as a conversion reads
// it) shows the same picture as one that keeps it, refuses the same damage
// the same way, and holds no saved file.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"
#include "tests/graphics/bmp_test_support.h"
#include "tests/graphics/test_profiles.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

BmpSpec Compressed(uint32_t compression, uint16_t bits, int32_t width, int32_t height) {
  BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitCount = bits;
  s.compression = compression;
  if (bits <= 8) {
    s.colors = DistinctColors(size_t{1} << bits);
    s.pixels = IndexPattern(width, height, 1u << bits);
    s.rleSkipIndex = 2;
  } else {
    s.pixels = ColorPattern(width, height);
  }
  return s;
}

// With a profile and with data of many pieces: slow, so left out of the damage loops.
std::vector<BmpSpec> CompressedFiles(bool all = true) {
  BmpSpec profiled = Compressed(BI_RLE8, 8, 13, 6);
  profiled.headerSize = 124;
  profiled.csType = PROFILE_EMBEDDED;
  profiled.intent = LCS_GM_IMAGES;
  profiled.profile = LinearRgbProfile();
  BmpSpec rle24 = Compressed(BCA_RLE24, 24, 9, 4);
  rle24.headerSize = 64;
  BmpSpec stated = Compressed(BI_RLE8, 8, 300, 5);
  stated.sizeImage = static_cast<uint32_t>(EncodePixels(stated).size());
  BmpSpec large = Compressed(BI_RLE8, 8, 1000, 300);  // absolute runs: data of many pieces
  large.colors[0] = 0;  // a black entry, so the picture is held as indices, decoded piece by piece
  std::vector<BmpSpec> files = {Compressed(BI_RLE8, 8, 13, 6), Compressed(BI_RLE4, 4, 11, 5), stated, rle24};
  if (all) files.insert(files.end(), {profiled, large});
  return files;
}

struct Loaded {
  std::string raised;  // the exception's type, empty when the file loaded
  std::vector<uint32_t> picture;
  bool savedFile = false;
};

Loaded Load(const std::vector<uint8_t>& file, bool keepFile) {
  Loaded out;
  TBitmap bitmap;
  bitmap.KeepCompressedFile = keepFile;
  try {
    LoadBytes(bitmap, file);
    out.picture = PictureOf(bitmap);
    out.savedFile = bitmap.Image().SavedFile != nullptr;
  } catch (const Exception& e) {
    out.raised = typeid(e).name() + std::string(": ") + e.what();
  }
  return out;
}

TEST(ReadWithoutTheFileCopy, ShowsThePictureThatTheCopyShows) {
  for (const BmpSpec& spec : CompressedFiles()) {
    SCOPED_TRACE(::testing::Message() << "compression " << spec.compression << ", " << spec.width << " wide");
    const auto file = WriteBmp(spec);
    const Loaded kept = Load(file, true), read = Load(file, false);
    ASSERT_EQ(kept.raised, "");
    if (spec.profile.empty()) EXPECT_EQ(kept.picture, ExpectedColors(spec));
    EXPECT_TRUE(kept.savedFile);
    EXPECT_EQ(read.raised, "");
    EXPECT_FALSE(read.savedFile);
    EXPECT_EQ(read.picture, kept.picture);
  }
}

TEST(ReadWithoutTheFileCopy, CutAndDamagedFilesAreReadOrRefusedAsWithTheCopy) {
  const size_t live = LiveObjectCount();
  const int64_t limit = PixelStoreLimit();
  SetPixelStoreLimit(4 << 20);  // damaged sizes meet a refusal, not a huge allocation
  for (const BmpSpec& spec : CompressedFiles(false)) {
    const auto file = WriteBmp(spec);
    for (size_t cut = 0; cut < file.size(); cut += cut < 160 ? 1 : 13) {
      SCOPED_TRACE(::testing::Message() << "compression " << spec.compression << ", cut at " << cut);
      const std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      const Loaded kept = Load(part, true), read = Load(part, false);
      EXPECT_EQ(read.raised, kept.raised);
      EXPECT_EQ(read.picture, kept.picture);
    }
    for (size_t at = 14; at < file.size(); at += at < 160 ? 3 : 17) {
      SCOPED_TRACE(::testing::Message() << "compression " << spec.compression << ", byte " << at);
      auto damaged = file;
      damaged[at] ^= 0x5A;
      const Loaded kept = Load(damaged, true), read = Load(damaged, false);
      EXPECT_EQ(read.raised, kept.raised);
      EXPECT_EQ(read.picture, kept.picture);
    }
  }
  SetPixelStoreLimit(limit);
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
