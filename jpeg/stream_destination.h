#pragma once
// A codec destination that hands the compressed bytes to a stream, 4096 at a
// time, or to a file in larger pieces.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace picvert {

class TStream;

inline constexpr size_t kDestinationBufferSize = 4096;
// Each piece written to a file is a system call; at 64 KiB the call costs
// little beside the copy it makes, and the buffer little beside the picture.
inline constexpr size_t kFileDestinationBufferSize = 64 * 1024;

// Gives the structure a destination over the stream (not owned), made once in
// the codec's permanent pool; its buffer comes from the per-image pool when
// compression starts. A write that takes fewer bytes is codec error 37. It
// allocates from the codec, so call it inside a codec step.
void InstallStreamDestination(j_compress_ptr cinfo, TStream* stream);
// The same over a file stream, in pieces of kFileDestinationBufferSize; a
// short write raises the stream's EWriteError, as a saved file's write does.
void InstallFileDestination(j_compress_ptr cinfo, TStream* file);

}  // namespace picvert
