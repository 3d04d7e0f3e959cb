#pragma once
// A deterministic, photo-like test picture: smooth fields under fine noise, so
// the coder works as it does on photographs.
#include <cstdint>
#include <vector>

namespace picvert::bench {

// width x height colours 0xRRGGBB, top row first; the same seed gives the same picture.
std::vector<uint32_t> PhotoLikePicture(int32_t width, int32_t height, uint32_t seed);

// A 256-entry palette (a 6x7x6 colour cube and a grey ramp) and each pixel's
// nearest entry, for the indexed and run-length variants.
std::vector<uint32_t> IndexedPalette();
std::vector<uint32_t> ToIndices(const std::vector<uint32_t>& colours);

}  // namespace picvert::bench
