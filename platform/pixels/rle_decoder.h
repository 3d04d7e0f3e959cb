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

}  // namespace picvert
