#pragma once
// A codec source that reads a stream from its first byte, 4096 bytes at a time.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace picvert {

class TStream;

inline constexpr size_t kSourceBufferSize = 4096;

// Gives the structure a source over the stream (not owned), made once in the
// codec's permanent pool. The source keeps its own read offset, so other
// readers of the same stream can't disturb it. Data that ends before the
// end-of-image marker is codec error JERR_INPUT_EOF: a truncated file fails
// rather than decode with made-up pixels. Call it inside a codec step.
void InstallStreamSource(j_decompress_ptr cinfo, TStream* stream);

}  // namespace picvert
