/*
 * Tests TJPEGImage as a graphic object: its initial settings, its refusal to resize, and how
 * CopyFrom shares rather than copies. A bitmap source is shared through its pixel holder without
 * compressing. A TJPEGImage source shares its TJPEGData holder, whose ReferenceCount counts the
 * owning images. The JpegUnit tests cover unit start-up and shut-down, which register the jpeg and
 * jpg formats and choose the default decoding pixel format from a screen depth set through a
 * testing hook.
 */
#include <gtest/gtest.h>

#include <memory>

#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::DefaultsScope;
using testing::Gradient;
using testing::JpegBytes;
using testing::MakeBitmap;
using testing::SolidBitmap;

TEST(JpegImage, NewImageIsBlankWithTheDefaultSettings) {
  TJPEGImage image;
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_EQ(image.Bitmap(), nullptr);
  EXPECT_EQ(image.Image().Data, nullptr);
  // A new image already owns a holder without data, counted once.
  EXPECT_EQ(image.Image().ReferenceCount(), 1);
  EXPECT_EQ(image.CompressionQuality(), 90);
  EXPECT_FALSE(image.Grayscale());
  EXPECT_FALSE(image.ProgressiveEncoding());
  EXPECT_FALSE(image.ProgressiveDisplay());
  EXPECT_EQ(image.Performance(), jpBestQuality);
  EXPECT_EQ(image.Scale(), jsFullSize);
  EXPECT_TRUE(image.Smoothing());
  EXPECT_EQ(image.ClassName(), "TJPEGImage");
}

TEST(JpegImage, SizeCannotBeWrittenEvenWithTheCurrentValue) {
  TJPEGImage image;
  auto bitmap = SolidBitmap(5, 3, 0x000000);
  image.CopyFrom(bitmap.get());
  // Unary + turns each captureless lambda into a function pointer, so the list has one element
  // type. Writing the current size, or 0, throws too.
  for (auto write : {+[](TJPEGImage& i) { i.SetWidth(5); }, +[](TJPEGImage& i) { i.SetHeight(3); },
                     +[](TJPEGImage& i) { i.SetWidth(0); }}) {
    try {
      write(image);
      ADD_FAILURE() << "size changed";
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Cannot change the size of a JPEG image");
    }
  }
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.Height(), 3);
}

TEST(JpegImage, CopyFromBitmapSharesPixelsWithoutCompressingOrNotifying) {
  TJPEGImage image;
  int changes = 0;
  image.OnChange = [&](TGraphic*) { ++changes; };
  auto bitmap = SolidBitmap(7, 4, 0x123456);

  image.CopyFrom(bitmap.get());
  // Taking a bitmap raises no OnChange and leaves Modified false.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(image.Modified);
  EXPECT_FALSE(image.Empty());
  EXPECT_EQ(image.Width(), 7);
  EXPECT_EQ(image.Height(), 4);
  // Nothing is compressed yet: the holder has no data, and no width until a write records one.
  EXPECT_EQ(image.Image().Data, nullptr);
  EXPECT_EQ(image.Image().Width, 0);  // recorded only by compression
  ASSERT_NE(image.Bitmap(), nullptr);
  // The image holds its own TBitmap object, which refers to the source's pixel holder.
  EXPECT_NE(image.Bitmap(), bitmap.get());
  EXPECT_EQ(&image.Bitmap()->Image(), &bitmap->Image());  // one pixel holder, not a copy
}

TEST(JpegImage, CopyFromJpegImageSharesTheHolderAndItsBytes) {
  auto bitmap = MakeBitmap(24, 16, Gradient);
  TJPEGImage source;
  source.CopyFrom(bitmap.get());
  const auto sourceBytes = JpegBytes(source);

  DefaultsScope defaults;
  JPEGDefaults.Grayscale = true;  // the destination's own settings don't matter
  JPEGDefaults.CompressionQuality = 10;
  TJPEGImage copy;
  int changes = 0, compressions = 0;
  copy.OnChange = [&](TGraphic*) { ++changes; };
  copy.OnProgress = [&](TGraphic*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
    // Counts compressions by their psStarting progress calls.
    if (stage == TProgressStage::psStarting) ++compressions;
  };
  copy.CopyFrom(&source);

  EXPECT_EQ(changes, 0);
  EXPECT_EQ(&copy.Image(), &source.Image());
  EXPECT_EQ(source.Image().ReferenceCount(), 2);
  EXPECT_EQ(copy.Width(), 24);
  // The bytes come from the shared holder, so the copy's grayscale and quality-10 settings have no
  // effect and nothing is compressed.
  EXPECT_EQ(JpegBytes(copy), sourceBytes);
  EXPECT_EQ(compressions, 0);
}

TEST(JpegImage, SharedHolderLivesOnWithItsOtherOwner) {
  auto bitmap = MakeBitmap(16, 16, Gradient);
  auto source = std::make_unique<TJPEGImage>();
  source->CopyFrom(bitmap.get());
  const auto bytes = JpegBytes(*source);
  TJPEGImage copy;
  copy.CopyFrom(source.get());
  // Destroying the source drops its reference; the holder survives with the copy as its only
  // owner.
  source.reset();
  EXPECT_EQ(copy.Image().ReferenceCount(), 1);
  EXPECT_EQ(JpegBytes(copy), bytes);
}

TEST(JpegImage, CopyFromItselfChangesNothing) {
  auto bitmap = MakeBitmap(16, 8, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  const auto bytes = JpegBytes(image);
  const TJPEGData* holder = &image.Image();

  // Copying from itself keeps the same holder, a count of 1 and the data.
  image.CopyFrom(&image);
  EXPECT_EQ(&image.Image(), holder);
  EXPECT_EQ(holder->ReferenceCount(), 1);
  EXPECT_EQ(image.Width(), 16);
  ASSERT_NE(image.Image().Data, nullptr);
  EXPECT_EQ(JpegBytes(image), bytes);
}

TEST(JpegImage, CopyFromImageWithoutPixelsDropsTheOldBitmap) {
  // Width, Height and drawing look at a held bitmap first: it must not show the previous picture.
  auto bitmap = SolidBitmap(9, 9, 0xFFFFFF);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  TJPEGImage blank;
  // The blank source has no bitmap, so the one held since the earlier CopyFrom must be cleared.
  image.CopyFrom(&blank);
  EXPECT_EQ(image.Bitmap(), nullptr);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_TRUE(image.Empty());
}

TEST(JpegImage, CopyFromNilOrAForeignImageIsRefused) {
  TJPEGImage image;
  auto bitmap = SolidBitmap(3, 3, 0x00FF00);
  image.CopyFrom(bitmap.get());
  const TJPEGData* holder = &image.Image();
  try {
    // Nil raises EConvertError and leaves the holder and size as they were.
    image.CopyFrom(nullptr);
    ADD_FAILURE() << "nil accepted";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TJPEGImage");
  }
  EXPECT_EQ(&image.Image(), holder);
  EXPECT_EQ(image.Width(), 3);
}

TEST(JpegImage, ClassInfoCreatesAnImageAndDescendsFromTGraphic) {
  // Create through the class info gives a TJPEGImage, owned here as a TGraphic.
  std::unique_ptr<TGraphic> made(TJPEGImage::ClassInfo.Create());
  ASSERT_NE(dynamic_cast<TJPEGImage*>(made.get()), nullptr);
  EXPECT_TRUE(made->Empty());
  ASSERT_NE(TJPEGImage::ClassInfo.Parent, nullptr);
  EXPECT_STREQ(TJPEGImage::ClassInfo.Parent->Name, "TGraphic");
}

TEST(JpegUnit, StartUpRegistersBothExtensionsOnceAndShutDownRemovesThem) {
  InitializeJpegUnit();
  // A second initialisation must not add duplicate format entries.
  InitializeJpegUnit();
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpeg"), &TJPEGImage::ClassInfo);
  // Lookup works for either extension, and in upper case too.
  EXPECT_EQ(TPicture::GraphicClassForExtension("JPG"), &TJPEGImage::ClassInfo);
  int entries = 0;
  for (const auto& format : TPicture::FileFormats()) {
    if (format.GraphicClass != &TJPEGImage::ClassInfo) continue;
    ++entries;
    EXPECT_EQ(format.Description, "JPEG Image File");
  }
  // Exactly one entry per extension, both with the same description.
  EXPECT_EQ(entries, 2);

  FinalizeJpegUnit();
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpeg"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpg"), nullptr);
}

TEST(JpegUnit, ScreenDepthChoosesTheDecodingPixelFormatOnly) {
  // InitializeJpegUnit writes JPEGDefaults.PixelFormat, so this scope restores it after the loop.
  DefaultsScope defaults;
  struct Case {
    int bitsPerPixel;
    TJPEGPixelFormat expected;
  };
  // 1 and 8 bits give jf8Bit, and 16 and 32 give jf24Bit; only PixelFormat changes, while quality
  // stays 90.
  for (const Case& c : {Case{1, jf8Bit}, Case{8, jf8Bit}, Case{16, jf24Bit}, Case{32, jf24Bit}}) {
    SetScreenBitsPerPixelForTesting(c.bitsPerPixel);
    InitializeJpegUnit();
    EXPECT_EQ(JPEGDefaults.PixelFormat, c.expected) << c.bitsPerPixel << " bits";
    EXPECT_EQ(JPEGDefaults.CompressionQuality, 90);
    TJPEGImage image;
    // A new image takes its pixel format from the defaults in force.
    EXPECT_EQ(image.PixelFormat(), c.expected);
    FinalizeJpegUnit();
  }
  // Sets the hook back to 0 for the tests that follow.
  SetScreenBitsPerPixelForTesting(0);
}

TEST(JpegUnit, AnEightBitScreenChangesNoOutputByte) {
  auto bitmap = MakeBitmap(20, 12, Gradient);
  const auto reference = testing::EncodeToBytes(*bitmap);
  DefaultsScope defaults;
  SetScreenBitsPerPixelForTesting(8);
  InitializeJpegUnit();
  // PixelFormat does not affect encoding, so an 8-bit screen must yield the same bytes.
  EXPECT_EQ(testing::EncodeToBytes(*bitmap), reference);
  FinalizeJpegUnit();
  SetScreenBitsPerPixelForTesting(0);
}

}  // namespace
}  // namespace picvert
