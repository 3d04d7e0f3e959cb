#include "jpeg/stream_destination.h"

#include <cstdint>

#include <jerror.h>

#include "jpeg/error_manager.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

struct TStreamDestination {
  jpeg_destination_mgr pub;  // first: the codec's dest points here
  TStream* stream;
  JOCTET* buffer;
  size_t bufferSize;
  bool wholeWrites;  // a short write is the stream's own error, not the codec's
};

TStreamDestination& DestinationOf(j_compress_ptr cinfo) {
  return *reinterpret_cast<TStreamDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
  TStreamDestination& dest = DestinationOf(cinfo);
  dest.buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, dest.bufferSize));
  dest.pub.next_output_byte = dest.buffer;
  dest.pub.free_in_buffer = dest.bufferSize;
}

// Writes count bytes of the buffer. The stream's own exceptions are carried
// past the codec; a short write is codec error 37, or the stream's write
// error where the destination asks for whole writes.
void WriteOut(j_compress_ptr cinfo, size_t count) {
  TStreamDestination& dest = DestinationOf(cinfo);
  int64_t written = 0;
  bool failed = false;
  try {
    if (dest.wholeWrites) {
      dest.stream->WriteBuffer(dest.buffer, static_cast<int64_t>(count));
      written = static_cast<int64_t>(count);
    } else {
      written = dest.stream->Write(dest.buffer, static_cast<int64_t>(count));
    }
  } catch (...) {
    HoldPendingException(reinterpret_cast<j_common_ptr>(cinfo));
    failed = true;
  }
  if (failed) LeaveCodec(reinterpret_cast<j_common_ptr>(cinfo));
  if (written != static_cast<int64_t>(count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TStreamDestination& dest = DestinationOf(cinfo);
  WriteOut(cinfo, dest.bufferSize);
  dest.pub.next_output_byte = dest.buffer;
  dest.pub.free_in_buffer = dest.bufferSize;
  return TRUE;  // never suspends the codec
}

void TermDestination(j_compress_ptr cinfo) {
  const TStreamDestination& dest = DestinationOf(cinfo);
  const size_t count = dest.bufferSize - dest.pub.free_in_buffer;
  if (count > 0) WriteOut(cinfo, count);
}

void Install(j_compress_ptr cinfo, TStream* stream, size_t bufferSize, bool wholeWrites) {
  if (cinfo->dest == nullptr) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TStreamDestination)));
  }
  TStreamDestination& dest = DestinationOf(cinfo);
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.stream = stream;
  dest.buffer = nullptr;
  dest.bufferSize = bufferSize;
  dest.wholeWrites = wholeWrites;
}

}  // namespace

void InstallStreamDestination(j_compress_ptr cinfo, TStream* stream) {
  Install(cinfo, stream, kDestinationBufferSize, false);
}

void InstallFileDestination(j_compress_ptr cinfo, TStream* file) {
  Install(cinfo, file, kFileDestinationBufferSize, true);
}

}  // namespace picvert
