// The embedded-JPEG decoder a read is handed, the device images the payload
// decoders draw into, and the rule that decides when an alpha channel makes a
// picture translucent.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "graphics/bmp/bmp_pixels.h"
#include "graphics/bmp/payload_decoders.h"
#include "platform/pixels/pixel_services.h"

namespace picvert {
namespace {

struct Seen {
  int32_t Width = 0, Height = 0;
  size_t Size = 0;
};
Seen seen;

// Pixel (x, y), y = 0 the top row, as a colour of its own.
uint32_t Marked(int32_t x, int32_t y) { return 0x100000u * static_cast<uint32_t>(y + 1) + static_cast<uint32_t>(x); }

bool FakeDecoder(const uint8_t*, size_t size, int32_t width, int32_t height, uint32_t* top, ptrdiff_t rowStep) {
  seen = {width, height, size};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) top[y * rowStep + x] = Marked(x, y);
  return true;
}

bool RefusingDecoder(const uint8_t*, size_t, int32_t, int32_t, uint32_t*, ptrdiff_t) { return false; }

// The picture's rows, top first, as 0xRRGGBB.
std::vector<uint32_t> TopDownColors(HBITMAP image, int32_t width, int32_t height) {
  BITMAPINFOHEADER header{40, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
  EXPECT_EQ(GetDIBits(image, 0, static_cast<uint32_t>(height), pixels.data(), &header), height);
  for (auto& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

// The payload of an embedded JPEG picture of width x height, handed to `jpeg`.
HBITMAP DecodeJpegPayload(const BITMAPINFOHEADER& header, const uint8_t* data, size_t size, EmbeddedJpegDecoder jpeg) {
  PayloadSource payload;
  payload.Block = reinterpret_cast<const uint8_t*>(&header);
  payload.Layout = DescribeBitmap(header);
  payload.Data = data;
  payload.Size = size;
  payload.Jpeg = jpeg;
  return DecodePayload(payload, nullptr);
}

TEST(EmbeddedJpegDecoder, TheDecoderHandedInFillsTheImageTopRowFirst) {
  const uint8_t data[5] = {0xFF, 0xD8, 1, 2, 3};
  for (int32_t height : {3, -3}) {
    BITMAPINFOHEADER header{40, 4, height, 1, 0, BI_JPEG, sizeof data, 0, 0, 0, 0};
    HBITMAP image = DecodeJpegPayload(header, data, sizeof data, FakeDecoder);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(IsDeviceImage(image));
    EXPECT_EQ(seen.Width, 4);
    EXPECT_EQ(seen.Height, 3);
    EXPECT_EQ(seen.Size, sizeof data);
    std::vector<uint32_t> want;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) want.push_back(Marked(x, y));
    EXPECT_EQ(TopDownColors(image, 4, 3), want);
    DeleteObject(image);
  }
  const size_t live = LiveObjectCount();
  BITMAPINFOHEADER header{40, 4, 3, 1, 0, BI_JPEG, sizeof data, 0, 0, 0, 0};
  SetLastError(5);
  EXPECT_EQ(DecodeJpegPayload(header, data, sizeof data, RefusingDecoder), nullptr);
  EXPECT_EQ(GetLastError(), 0);  // a refusal without a code: "not valid"
  EXPECT_EQ(DecodeJpegPayload(header, data, sizeof data, nullptr), nullptr);
  EXPECT_EQ(LiveObjectCount(), live);
  // The pixel services take no embedded pictures at all: their readers decode them.
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(&header, &bits), nullptr);
  EXPECT_EQ(CreateDIBitmap(&header, data, sizeof data), nullptr);
  header.biCompression = BI_PNG;
  EXPECT_EQ(CreateDIBitmap(&header, data, sizeof data), nullptr);
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(DeviceImageToDrawInto, IsZeroFilledBottomRowFirstAndRefusedAsADeviceImage) {
  uint32_t* pixels = nullptr;
  HBITMAP image = CreateDeviceImage(3, 2, &pixels);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(pixels, nullptr);
  EXPECT_TRUE(IsDeviceImage(image));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pixels[i], 0u);
  pixels[0] = 0x00112233;  // the bottom row's first pixel
  EXPECT_EQ(TopDownColors(image, 3, 2), (std::vector<uint32_t>{0, 0, 0, 0x112233, 0, 0}));
  DeleteObject(image);

  const int64_t limit = PixelStoreLimit();
  SetPixelStoreLimit(1 << 20);
  SetLastError(0);
  EXPECT_EQ(CreateDeviceImage(1024, 257, &pixels), nullptr);
  EXPECT_EQ(GetLastError(), ENOMEM);
  EXPECT_EQ(pixels, nullptr);
  SetPixelStoreLimit(limit);
  SetLastError(5);
  EXPECT_EQ(CreateDeviceImage(0, 2, &pixels), nullptr);
  EXPECT_EQ(GetLastError(), 0);
}

TEST(Transparency, OnlyAMixOfClearAndNotClearIsTranslucent) {
  auto pixels = [](std::vector<uint32_t> alphas) {
    for (auto& a : alphas) a = a << 24 | 0x123456;
    return alphas;
  };
  struct Case {
    std::vector<uint32_t> alphas;
    bool translucent;
  } cases[] = {
      {{0, 0, 0}, false},        // writers that leave the byte at zero
      {{255, 255, 255}, false},  // opaque
      {{255, 0, 255}, true},     {{0, 1, 0}, true}, {{128, 128, 128}, true}, {{255, 254}, true}, {{}, false},
  };
  for (const auto& c : cases) {
    const auto p = pixels(c.alphas);
    EXPECT_EQ(IsTranslucent(p.data(), p.size()), c.translucent) << c.alphas.size();
  }
  std::vector<uint32_t> laid = {0x00123456, 0xFF123456, 0x80000000, 0x40FF0080};
  CompositeOverWhite(laid.data(), laid.size());
  // c * a / 255 + (255 - a), rounded: worked out by hand.
  EXPECT_EQ(laid, (std::vector<uint32_t>{0xFFFFFF, 0x123456, 0x7F7F7F, 0xFFBFDF}));
}

}  // namespace
}  // namespace picvert
