#pragma once
// Decoding of the BMP run-length encodings (8-bit and 4-bit) into 32-bit pixels
// or into colour indices.
#include <cstddef>
#include <cstdint>

#include "platform/pixels/pixel_records.h"

namespace picvert {

// Decodes BI_RLE8 (rle4 false) or BI_RLE4 data into `pixels`: height rows of
// width 32-bit pixels (byte 0 blue, 1 green, 2 red, 3 zero), bottom row first,
// which the caller has zero-filled, so pixels the data skip stay black.
// Runs past the row's end are clipped to it; a delta or data past the top row
// ends decoding, and so does data that stop early. An index with no colour
// table entry gives black. Never reads or writes outside the given buffers.
void DecodeRle(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, const RGBQUAD* colors,
               uint32_t colorCount, uint32_t* pixels);

// Decodes BI_RLE8 or BI_RLE4 data as DecodeRle does, into one colour index
// per pixel: height rows of width bytes, bottom row first, which the caller
// has filled with `blank`, the index that stands for black where the data
// skip pixels. The same runs, clipping and ends as DecodeRle.
void DecodeRleIndices(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, uint8_t blank,
                      uint8_t* indices);

// Where decoding stands: the next pixel (y 0 the bottom row), and whether the
// data have ended (an end-of-bitmap code, the top row passed, the last data).
struct RleCursor {
  int32_t X = 0;
  int32_t Y = 0;
  bool Ended = false;
};

// DecodeRleIndices for data that arrive in pieces, so they need not be in
// memory at once: the pieces decode to the same indices as all of them would.
class RleIndexDecoder {
public:
  RleIndexDecoder(bool rle4, int32_t width, int32_t height, uint8_t blank, uint8_t* indices)
      : rle4_(rle4), width_(width), height_(height), blank_(blank), indices_(indices) {}

  // Decodes the commands that the data hold whole and returns the bytes they
  // took; the rest begins a command cut by the piece's end, to be handed in
  // again at the start of the next piece. With last, the data end here and
  // everything is taken, as DecodeRleIndices takes it.
  size_t Decode(const uint8_t* data, size_t size, bool last);
  bool Done() const { return cursor_.Ended; }

private:
  bool rle4_;
  int32_t width_, height_;
  uint8_t blank_;
  uint8_t* indices_;
  RleCursor cursor_;
};

}  // namespace picvert
