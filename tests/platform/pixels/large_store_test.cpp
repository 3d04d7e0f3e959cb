// Large pixel stores and device images live in mappings of their own; they
// behave as every other store: zero-filled, writable to their last byte, freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <vector>

#include "platform/pixels/pixel_services.h"

namespace picvert {
namespace {

// 24 bits, 2731 pixels (a padded row) by 1100 rows: about 9 MB, past the heap's share.
BITMAPINFOHEADER LargeHeader() {
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = 2731, h.biHeight = 1100, h.biPlanes = 1, h.biBitCount = 24;
  return h;
}

TEST(LargeStores, AreZeroFilledWholeAndFreedWithTheirHandle) {
  const size_t live = LiveObjectCount();
  const BITMAPINFOHEADER h = LargeHeader();
  void* bits = nullptr;
  HBITMAP store = CreateDIBSection(&h, &bits);
  ASSERT_NE(store, nullptr);
  const size_t size = static_cast<size_t>(StrideOf64(2731, 24)) * 1100;
  auto* p = static_cast<uint8_t*>(bits);
  EXPECT_EQ(static_cast<size_t>(std::count(p, p + size, 0)), size);
  p[0] = 1, p[size - 1] = 2;

  // A device image of 1500 x 1500 (9 MB of 32-bit pixels) decoded from one short run.
  BITMAPINFOHEADER rle[1 + 64]{};  // header and colour table
  rle[0].biSize = 40, rle[0].biWidth = 1500, rle[0].biHeight = 1500, rle[0].biPlanes = 1, rle[0].biBitCount = 8;
  rle[0].biCompression = BI_RLE8, rle[0].biClrUsed = 1;
  const RGBQUAD red{0, 0, 0xFF, 0};
  std::memcpy(&rle[1], &red, sizeof red);
  const uint8_t data[] = {3, 0, 0, 1};
  HBITMAP device = CreateDIBitmap(&rle[0], data, sizeof data);
  ASSERT_NE(device, nullptr);
  // Its 24-bit copy, a large store too.
  BITMAPINFOHEADER to = h;
  to.biWidth = 1500, to.biHeight = 1500;
  HBITMAP copy = CreateDIBSection(&to, &bits);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GetDIBits(device, 0, 1500, bits, &to), 1500);
  const auto* bottom = static_cast<const uint8_t*>(bits);  // bottom-up: the run's row comes first
  const std::vector<uint8_t> expected = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 12), expected);
  const size_t copySize = static_cast<size_t>(StrideOf64(1500, 24)) * 1500;
  EXPECT_EQ(static_cast<size_t>(std::count(bottom + 9, bottom + copySize, 0)), copySize - 9);

  EXPECT_TRUE(DeleteObject(store));
  EXPECT_TRUE(DeleteObject(device));
  EXPECT_TRUE(DeleteObject(copy));
  EXPECT_EQ(LiveObjectCount(), live);
}

// A store its caller fills takes the pages of one deleted before it, as they
// are; every other store still starts zero-filled, never on those pages.
TEST(LargeStores, OnlyAStoreToFillReusesADeletedStoresPages) {
  ReleaseSpareStores();  // none left by the tests before
  const BITMAPINFOHEADER h = LargeHeader();
  const size_t size = static_cast<size_t>(StrideOf64(2731, 24)) * 1100;
  void* first = nullptr;
  HBITMAP store = CreatePixelStoreToFill(&h, &first);
  ASSERT_NE(store, nullptr);
  std::memset(first, 0xAB, size);
  ASSERT_TRUE(DeleteObject(store));

  void* bits = nullptr;
  HBITMAP zeroed = CreateDIBSection(&h, &bits);
  ASSERT_NE(zeroed, nullptr);
  auto* p = static_cast<uint8_t*>(bits);
  EXPECT_EQ(static_cast<size_t>(std::count(p, p + size, 0)), size);

  HBITMAP again = CreatePixelStoreToFill(&h, &bits);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(bits, first);
  EXPECT_TRUE(DeleteObject(again));
  EXPECT_TRUE(DeleteObject(zeroed));
  ReleaseSpareStores();
}

}  // namespace
}  // namespace picvert
