// Bands made ahead on a helper thread: the rows a band reader makes itself, in
// order, and a codec that gives up half way leaves no helper behind.
#include "jpeg/band_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bitmap_rows.h"

namespace picvert {
namespace {

std::unique_ptr<TBitmap> IndexedPicture(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelDepth(pd8Bit);
  bitmap->SetSize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap->RowAddress(y);
    for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return bitmap;
}

TEST(BandPipeline, GivesTheBandsAReaderMakesItselfInOrder) {
  // A codec that takes its time gets the helper's bands; one in a hurry makes
  // most of them itself.
  for (const bool slowCodec : {true, false}) {
    for (const int32_t height : {1, 16, 37, 160}) {
      auto bitmap = IndexedPicture(29, height);
      TBandRows24 reader(*bitmap, 16);
      TBandRows24 ahead(*bitmap, 16);
      TBandPipeline pipeline(ahead);
      for (int32_t index = 0; index * 16 < height; ++index) {
        if (slowCodec) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int32_t count = std::min(16, height - index * 16);
        const uint8_t* own = reader.Rows(index * 16, count);
        const uint8_t* made = pipeline.Take(index);
        EXPECT_EQ(std::memcmp(own, made, static_cast<size_t>(3 * 29 * count)), 0)
            << height << " rows, band " << index << (slowCodec ? ", slow codec" : "");
        pipeline.Done(index);
      }
    }
  }
}

TEST(BandPipeline, StopsWhereverTheCodecLeavesIt) {
  auto bitmap = IndexedPicture(40, 400);
  for (const int32_t taken : {0, 1, 3}) {
    TBandRows24 bands(*bitmap, 16);
    TBandPipeline pipeline(bands);
    for (int32_t index = 0; index < taken; ++index) {
      pipeline.Take(index);
      pipeline.Done(index);
    }
    // Destroyed here with most bands unmade: must return, not wait for a release.
  }
}

}  // namespace
}  // namespace picvert
