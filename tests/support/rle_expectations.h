#pragma once
// What RLE fixtures must contain to show every code the decoder knows.
#include <gtest/gtest.h>

#include "tests/support/bmp_writer.h"

namespace picvert::testing {

inline void ExpectEveryRleCode(const RleCodes& codes) {
  EXPECT_GT(codes.Runs, 0);
  EXPECT_GT(codes.Absolutes, 0);
  EXPECT_GT(codes.PaddedAbsolutes, 0);
  EXPECT_GT(codes.EndOfLines, 0);
  EXPECT_EQ(codes.EndOfBitmaps, 1);
  EXPECT_GT(codes.Deltas, 0);
  EXPECT_GT(codes.DeltasUp, 0);
}

}  // namespace picvert::testing
