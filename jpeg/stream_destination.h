#pragma once
// A codec destination that hands the compressed bytes to a stream, 4096 at a time.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace picvert {

class TStream;

inline constexpr size_t kDestinationBufferSize = 4096;

// Gives the structure a destination over the stream (not owned), made once in
// the codec's permanent pool; its buffer comes from the per-image pool when
// compression starts. A write that takes fewer bytes is codec error 37. It
// allocates from the codec, so call it inside a codec step.
void InstallStreamDestination(j_compress_ptr cinfo, TStream* stream);

}  // namespace picvert
