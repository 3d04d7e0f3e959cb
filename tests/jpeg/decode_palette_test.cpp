/*
 * Tests how a TJPEGImage's palette depends on its pixel format, its grayscale setting and the
 * screen depth, and what handing it a palette with SetPalette does to a decoded bitmap and to
 * palette ownership. Each test gets a fresh, undecoded image of a 32 by 24 picture from Loaded.
 * TearDown puts the simulated screen depth back to 0, because tests change it. The helpers build
 * palettes and compare them by colour alone.
 */
#include <gtest/gtest.h>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/pixels/pixel_services.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace picvert {
namespace {

using testing::LoadedImage;
using testing::MakeBitmap;
using testing::Smooth;

// A palette of count colours spread over the colour cube.
HPALETTE SpreadPalette(int count) {
  // One 32-bit word holds the palVersion and palNumEntries fields, and each further word holds one
  // PALETTEENTRY. That is why the entries start at block.data() + 1.
  std::vector<uint32_t> block(1 + static_cast<size_t>(count));
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(count);
  auto* entries = reinterpret_cast<PALETTEENTRY*>(block.data() + 1);
  // The three channels step through 0, 85, 170 and 255. For example, i = 5 gives red 85, green 85
  // and blue 0, so 64 entries cover each 4x4x4 combination once.
  for (int i = 0; i < count; ++i)
    entries[i] = {static_cast<uint8_t>((i % 4) * 85), static_cast<uint8_t>((i / 4 % 4) * 85),
                  static_cast<uint8_t>((i / 16 % 4) * 85), 0};
  return CreatePalette(log);
}

std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
  // Called with a count of zero and no buffer, GetPaletteEntries returns the number of entries,
  // which sizes the buffer for the second call.
  std::vector<PALETTEENTRY> out(static_cast<size_t>(GetPaletteEntries(palette, 0, 0, nullptr)));
  GetPaletteEntries(palette, 0, static_cast<uint32_t>(out.size()), out.data());
  return out;
}

// peFlags is left out, so palettes match on red, green and blue alone.
bool SameEntries(const std::vector<PALETTEENTRY>& a, const std::vector<PALETTEENTRY>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].peRed != b[i].peRed || a[i].peGreen != b[i].peGreen || a[i].peBlue != b[i].peBlue) return false;
  return true;
}

class DecodePalette : public ::testing::Test {
protected:
  void TearDown() override { SetScreenBitsPerPixelForTesting(0); }
  std::unique_ptr<TJPEGImage> Loaded() {
    auto bitmap = MakeBitmap(32, 24, Smooth);
    return LoadedImage(testing::EncodeToBytes(*bitmap));
  }
};

TEST_F(DecodePalette, ReadingFollowsTheBitmapTheFormatAndTheScreen) {
  auto image = Loaded();
  // At the default screen depth no palette is made.
  EXPECT_EQ(image->Palette(), nullptr) << "a deep screen needs none";

  SetScreenBitsPerPixelForTesting(8);
  HPALETTE halftone = image->Palette();
  ASSERT_NE(halftone, nullptr);
  // A second read gives back the same handle instead of making another halftone palette.
  EXPECT_EQ(image->Palette(), halftone) << "kept as the temporary palette";

  auto eightBit = Loaded();
  eightBit->SetPixelFormat(jf8Bit);
  EXPECT_EQ(eightBit->Palette(), nullptr) << "an 8-bit decode makes its own";
  TBitmap& decoded = eightBit->DecodedBitmap();
  // Once decoded at 8 bits, the image reports the bitmap's own palette.
  EXPECT_EQ(eightBit->Palette(), decoded.Palette());
}

TEST_F(DecodePalette, EightBitDecodeMapsOntoAPaletteHandedIn) {
  auto image = Loaded();
  image->SetPixelFormat(jf8Bit);
  HPALETTE palette = SpreadPalette(64);
  const auto entries = Entries(palette);
  image->SetPalette(palette);  // the image owns it now
  EXPECT_EQ(image->Palette(), palette);
  TBitmap& decoded = image->DecodedBitmap();
  ASSERT_EQ(decoded.PixelDepth(), pd8Bit);
  EXPECT_TRUE(SameEntries(Entries(decoded.Palette()), entries));
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_LT(decoded.RowAddress(y)[x], 64);
}

TEST_F(DecodePalette, GrayDecodeKeepsItsOwnGrayTable) {
  auto image = Loaded();
  image->SetPixelFormat(jf8Bit);
  image->SetGrayscale(true);
  // A grayscale decode ignores the colour palette and keeps its gray entries.
  image->SetPalette(SpreadPalette(64));
  for (const PALETTEENTRY& e : Entries(image->DecodedBitmap().Palette()))
    ASSERT_TRUE(e.peRed == e.peGreen && e.peGreen == e.peBlue);
}

TEST_F(DecodePalette, ColourDecodeDropsAPaletteHandedIn) {
  auto image = Loaded();
  const size_t before = LiveObjectCount();
  image->SetPalette(SpreadPalette(16));
  // Creating the palette adds one live object. After the 24-bit decode the palette is deleted and
  // the bitmap's store takes its place, so the count stays at before + 1.
  EXPECT_EQ(LiveObjectCount(), before + 1);
  EXPECT_EQ(image->DecodedBitmap().PixelDepth(), pd24Bit);
  EXPECT_EQ(image->Palette(), nullptr);
  EXPECT_EQ(LiveObjectCount(), before + 1) << "the palette went, the bitmap's store came";
}

TEST_F(DecodePalette, WritingDropsADecodedBitmapButNeverPixelsWithoutData) {
  auto image = Loaded();
  image->DecodedBitmap();
  // The flag is cleared so the test can see SetPalette set it again.
  image->PaletteModified = false;
  int changes = 0;
  image->OnChange = [&](TGraphic* sender) {
    ++changes;
    EXPECT_EQ(sender, image.get());
  };
  image->SetPalette(SpreadPalette(8));
  // Because the decoded bitmap can be made again from the data, setting a palette drops it.
  EXPECT_EQ(image->Bitmap(), nullptr);
  EXPECT_TRUE(image->PaletteModified);
  EXPECT_EQ(changes, 1);
  HPALETTE current = image->Palette();
  image->SetPalette(current);  // the same handle: nothing happens
  EXPECT_EQ(image->Palette(), current);
  EXPECT_EQ(changes, 1);

  auto bitmap = MakeBitmap(8, 8, Smooth);
  TJPEGImage pixels;
  pixels.CopyFrom(bitmap.get());
  pixels.SetPalette(SpreadPalette(8));
  // With no JPEG data, this bitmap is the only copy of the picture, so a new palette leaves it in
  // place.
  EXPECT_NE(pixels.Bitmap(), nullptr) << "the only copy of the picture stays";
}

// If the bitmap's own palette is handed back, it must not be deleted twice or leak. The count of
// live objects returning to its starting value shows this.
TEST_F(DecodePalette, HandingBackTheBitmapsOwnPaletteIsSafe) {
  const size_t before = LiveObjectCount();
  {
    auto image = Loaded();
    image->SetPixelFormat(jf8Bit);
    HPALETTE own = image->DecodedBitmap().Palette();
    image->SetPalette(own);
    EXPECT_NE(image->Bitmap(), nullptr);
    EXPECT_EQ(image->DecodedBitmap().Palette(), own);
  }
  EXPECT_EQ(LiveObjectCount(), before) << "each palette deleted once";
}

}  // namespace
}  // namespace picvert
