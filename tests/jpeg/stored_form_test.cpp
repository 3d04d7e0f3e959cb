/*
 * Checks the stored form that TGraphic::WriteData and ReadData exchange, and TJPEGImage::Equals.
 * The form is a 4-byte little-endian length followed by that many JPEG bytes. An image that holds
 * only pixels writes a zero length rather than compressing. Reading replaces the image's data only
 * when the whole form is valid, except that a bad JPEG header still keeps the bytes. WithLength
 * builds forms whose length may disagree with the bytes after it, and the helpers go through
 * memory streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::LoadedImage;
using testing::MakeBitmap;
using testing::Smooth;

std::vector<uint8_t> StoredForm(TGraphic& image) {
  TMemoryStream stream;
  image.WriteData(stream);  // through the framework's slot
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

void ReadStoredForm(TGraphic& image, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  image.ReadData(stream);
}

// The length is cast to unsigned before its bytes are taken, so -1 gives FF FF FF FF and 5 gives
// 05 00 00 00.
std::vector<uint8_t> WithLength(int32_t length, const std::vector<uint8_t>& bytes) {
  const auto l = static_cast<uint32_t>(length);
  std::vector<uint8_t> out(4 + bytes.size());
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(l >> (8 * i));
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return out;
}

// Writing the stored form must not trigger compression, so Data stays null; a blank image writes
// the same four zero bytes.
TEST(StoredForm, PixelsAloneWriteAZeroLengthAndNeverCompress) {
  auto bitmap = MakeBitmap(16, 16, Smooth);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  EXPECT_EQ(StoredForm(image), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(image.Image().Data, nullptr);
  TJPEGImage blank;
  EXPECT_EQ(StoredForm(blank), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Reading the form gives the size from the JPEG header without decoding any pixels (Bitmap stays
// null), writes the identical form back, and equals its source.
TEST(StoredForm, DataRoundTrips) {
  auto bitmap = MakeBitmap(24, 16, Smooth);
  const auto jpeg = testing::EncodeToBytes(*bitmap);
  auto source = LoadedImage(jpeg);
  const auto form = StoredForm(*source);
  EXPECT_EQ(form, WithLength(static_cast<int32_t>(jpeg.size()), jpeg)) << "little-endian length, then the file";

  TJPEGImage copy;
  ReadStoredForm(copy, form);
  EXPECT_EQ(copy.Width(), 24);
  EXPECT_EQ(copy.Height(), 16);
  EXPECT_EQ(copy.Bitmap(), nullptr);
  EXPECT_EQ(StoredForm(copy), form);
  EXPECT_TRUE(copy.Equals(source.get()));
}

// A zero length replaces the pixels with zero-size data. The image then counts as not empty with
// width 0, fires one change event, and saves nothing without compressing.
TEST(StoredForm, ZeroLengthGivesDataOnlyWithNoBytesAndNoHeader) {
  auto bitmap = MakeBitmap(8, 8, Smooth);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  int changes = 0;
  image.OnChange = [&](TGraphic*) { ++changes; };
  ReadStoredForm(image, WithLength(0, {}));
  ASSERT_NE(image.Image().Data, nullptr);
  EXPECT_EQ(image.Image().Data->Size(), 0);
  EXPECT_EQ(image.Bitmap(), nullptr);
  EXPECT_FALSE(image.Empty());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(testing::JpegBytes(image), std::vector<uint8_t>{}) << "saves nothing, compresses nothing";
}

// Each damaged form must throw EReadError and leave the image's earlier data in place, which the
// unchanged stored form shows. Half a length is only 2 of the 4 bytes, and INT32_MAX far exceeds
// the bytes that follow.
TEST(StoredForm, DamagedLengthsAreReadErrorsThatKeepThePicture) {
  auto bitmap = MakeBitmap(8, 8, Smooth);
  const auto jpeg = testing::EncodeToBytes(*bitmap);
  struct Case {
    const char* name;
    std::vector<uint8_t> form;
  };
  const Case cases[] = {
      {"no length", {}},
      {"half a length", {5, 0}},
      {"negative", WithLength(-1, jpeg)},
      {"longer than what follows", WithLength(static_cast<int32_t>(jpeg.size()) + 1, jpeg)},
      {"the largest length", WithLength(INT32_MAX, jpeg)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = LoadedImage(jpeg);
    try {
      ReadStoredForm(*image, c.form);
      FAIL() << "read";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_EQ(StoredForm(*image), WithLength(static_cast<int32_t>(jpeg.size()), jpeg));
  }
}

// A length that matches but bytes that are no JPEG throw EJPEG, yet the bytes are kept and written
// back unchanged.
TEST(StoredForm, AnInvalidHeaderKeepsTheBytes) {
  const std::vector<uint8_t> junk{1, 2, 3, 4, 5};
  TJPEGImage image;
  EXPECT_THROW(ReadStoredForm(image, WithLength(5, junk)), EJPEG);
  EXPECT_EQ(StoredForm(image), WithLength(5, junk));
}

// ---- equality ----

TEST(StoredForm, Equality) {
  auto bitmap = MakeBitmap(16, 16, Smooth);
  // The transposed picture: same size, other content, so its JPEG differs.
  auto other = MakeBitmap(16, 16, [](int32_t x, int32_t y) { return Smooth(y, x); });
  const auto jpeg = testing::EncodeToBytes(*bitmap);
  const auto otherJpeg = testing::EncodeToBytes(*other);

  TJPEGImage pixels;
  pixels.CopyFrom(bitmap.get());
  TJPEGImage sharing;
  // Copying from another TJPEGImage shares its holder, which at this point has no data.
  sharing.CopyFrom(&pixels);
  TJPEGImage samePixels;
  samePixels.CopyFrom(bitmap.get());
  auto loaded = LoadedImage(jpeg);
  auto loadedAgain = LoadedImage(jpeg);
  auto different = LoadedImage(otherJpeg);
  TJPEGImage blank, blank2;

  struct Case {
    const char* name;
    TJPEGImage* a;
    TGraphic* b;
    bool equal;
  };
  // Without data, only a shared holder makes two images equal, so equal pixels in two holders or
  // two blank images are unequal; with data, the bytes decide. A non-JPEG graphic or null is never
  // equal.
  const Case cases[] = {
      {"a holder shared without data", &pixels, &sharing, true},
      {"the same pixels in two holders", &pixels, &samePixels, false},
      {"identical bytes in two holders", loaded.get(), loadedAgain.get(), true},
      {"other bytes", loaded.get(), different.get(), false},
      {"data and no data", loaded.get(), &pixels, false},
      {"two blank images", &blank, &blank2, false},
      {"itself", &blank, &blank, true},
      {"a bitmap", &pixels, bitmap.get(), false},
      {"nothing", &pixels, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.name;
    // When b is also a TJPEGImage, the comparison must hold in the other direction too.
    if (auto* jpegB = dynamic_cast<TJPEGImage*>(c.b)) {
      EXPECT_EQ(jpegB->Equals(c.a), c.equal) << c.name << ", turned";
    }
  }

  // Saving a shared holder fills it for both: the data then decides.
  testing::JpegBytes(pixels);
  // After the save, the shared holder holds data for both images.
  EXPECT_TRUE(pixels.Equals(&sharing));
}

}  // namespace
}  // namespace picvert
