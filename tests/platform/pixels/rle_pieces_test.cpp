// Run-length data handed in piece by piece decode to the same indices as all
// of them at once, wherever the pieces are cut: inside a command, between the
// two bytes of one, inside a delta or an absolute run and its padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pixels/rle_decoder.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/rle_expectations.h"

using namespace picvert;
using picvert::testing::EncodeRle;
using picvert::testing::RleBuilder;

namespace {

constexpr uint8_t kBlank = 0xEE;

std::vector<uint8_t> AtOnce(const std::vector<uint8_t>& data, bool rle4, int32_t width, int32_t height) {
  std::vector<uint8_t> indices(static_cast<size_t>(width * height), kBlank);
  DecodeRleIndices(data.data(), data.size(), rle4, width, height, kBlank, indices.data());
  return indices;
}

// Hands the data in as a reader does: each piece what the decoder left of the
// one before, then up to `step` new bytes; returns the bytes handed in whole.
std::vector<uint8_t> InPieces(const std::vector<uint8_t>& data, bool rle4, int32_t width, int32_t height, size_t step,
                              size_t& handedIn) {
  std::vector<uint8_t> indices(static_cast<size_t>(width * height), kBlank);
  RleIndexDecoder decoder(rle4, width, height, kBlank, indices.data());
  std::vector<uint8_t> held;
  handedIn = 0;
  while (!decoder.Done()) {
    const size_t n = std::min(step, data.size() - handedIn);
    held.insert(held.end(), data.begin() + static_cast<std::ptrdiff_t>(handedIn),
                data.begin() + static_cast<std::ptrdiff_t>(handedIn + n));
    handedIn += n;
    // An exact-size copy, so a read past the piece shows under the sanitizers.
    std::vector<uint8_t> piece(held);
    const size_t taken = decoder.Decode(piece.data(), piece.size(), handedIn == data.size());
    EXPECT_LE(taken, piece.size());
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  return indices;
}

struct PiecesCase {
  const char* name;
  bool rle4;
  int32_t width, height;
  std::vector<uint8_t> data;
};

// 300 x 7 indices, top row first, whose encoding with skipped index 0 holds
// every code: a skipped top row (end of bitmap), skipped stretches across a
// row's end (deltas up) and inside rows (deltas across), runs and absolute runs.
std::vector<uint32_t> Pattern(uint32_t modulo) {
  std::vector<uint32_t> v;
  uint32_t noise = 12345;
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 300; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint32_t i = 1 + (noise >> 16) % (modulo - 1);
      if (y == 0) i = 0;
      else if (y == 1) i = x < 290 ? 0 : 3;
      else if (y == 2) i = x > 280 ? 0 : (x / 40) % 3 + 1;
      else if (y == 4) i = x < 10 || x > 270 ? 0 : 5;
      v.push_back(i);
    }
  }
  return v;
}

}  // namespace

TEST(RlePieces, DecodeAsAllTheDataAtOnceWhereverThePiecesAreCut) {
  const auto rle8 = EncodeRle(300, 7, Pattern(256), false, 0);
  const auto rle4 = EncodeRle(300, 7, Pattern(16), true, 0);
  picvert::testing::ExpectEveryRleCode(picvert::testing::CountRleCodes(rle8, false));
  picvert::testing::ExpectEveryRleCode(picvert::testing::CountRleCodes(rle4, true));
  std::vector<uint8_t> cutInAbsolute = rle8;
  cutInAbsolute.resize(cutInAbsolute.size() / 2);  // data that stop anywhere, with no end code
  const PiecesCase cases[] = {
      {"rle8", false, 300, 7, rle8},
      {"rle4", true, 300, 7, rle4},
      {"cut short", false, 300, 7, cutInAbsolute},
      {"delta cut at the end", false, 5, 4, RleBuilder(false).Run(2, 1).Raw({0, 2, 1}).Bytes()},
      {"absolute run cut at the end", false, 8, 2,
       RleBuilder(false).Run(1, 4).Raw({0, 5, 1, 2, 3}).Bytes()},
      {"past the top row", false, 3, 2,
       RleBuilder(false).Run(3, 1).EndOfLine().Run(3, 2).EndOfLine().Run(3, 9).Bytes()},
      {"odd byte left", false, 4, 1, RleBuilder(false).Run(2, 7).Raw({3}).Bytes()},
  };
  for (const PiecesCase& c : cases) {
    const auto whole = AtOnce(c.data, c.rle4, c.width, c.height);
    for (size_t step = 1; step <= c.data.size() + 1; step = step < 40 ? step + 1 : step * 2) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << step);
      size_t handedIn = 0;
      EXPECT_EQ(InPieces(c.data, c.rle4, c.width, c.height, step, handedIn), whole);
    }
  }
}

TEST(RlePieces, AnEndOfBitmapEndsTheReadingThere) {
  const auto data = RleBuilder(false).Run(4, 1).EndOfBitmap().Run(4, 2).Run(4, 3).Bytes();
  size_t handedIn = 0;
  const auto indices = InPieces(data, false, 4, 2, 2, handedIn);
  EXPECT_EQ(handedIn, 4u);  // the codes after it are never asked for
  EXPECT_EQ(indices, (std::vector<uint8_t>{1, 1, 1, 1, kBlank, kBlank, kBlank, kBlank}));
}
