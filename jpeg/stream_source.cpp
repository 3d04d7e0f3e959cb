/*
 * Feeds the JPEG codec from a TStream through a source record that is allocated once in the
 * codec's permanent pool and reused by later installs. FillInputBuffer seeks to the source's own
 * offset before each read, reads up to kSourceBufferSize bytes into the buffer and advances the
 * offset. SkipInputData uses up buffered bytes and refills as often as needed. Stream exceptions
 * are held and the codec is left through LeaveCodec, while a read that returns nothing raises
 * JERR_INPUT_EOF.
 */
#include "jpeg/stream_source.h"

#include <cstdint>

#include <jerror.h>

#include "jpeg/error_manager.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

struct TStreamSource {
  jpeg_source_mgr pub;  // first: the codec's src points here
  TStream* stream;
  int64_t offset;  // of the next byte to read
  JOCTET* buffer;
};

TStreamSource& SourceOf(j_decompress_ptr cinfo) { return *reinterpret_cast<TStreamSource*>(cinfo->src); }

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TStreamSource& src = SourceOf(cinfo);
  int64_t got = 0;
  bool failed = false;
  try {
    // The seek is repeated before every read, so a stream position moved by another reader between
    // calls cannot shift the data.
    src.stream->Seek(src.offset, TSeekOrigin::soBeginning);
    got = src.stream->Read(src.buffer, static_cast<int64_t>(kSourceBufferSize));
  } catch (...) {
    HoldPendingException(reinterpret_cast<j_common_ptr>(cinfo));
    failed = true;
  }
  if (failed) LeaveCodec(reinterpret_cast<j_common_ptr>(cinfo));
  // Zero or fewer bytes means the data ended before the codec was done; it fails here and is never
  // suspended.
  if (got <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);
  src.offset += got;
  src.pub.next_input_byte = src.buffer;
  src.pub.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;  // never suspends the codec
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  TStreamSource& src = SourceOf(cinfo);
  auto remaining = static_cast<size_t>(count);
  // With 1000 bytes buffered and a skip of 10000, three full refills bring remaining to 9000, then
  // 4904, then 808, and 3288 bytes stay buffered.
  while (remaining > src.pub.bytes_in_buffer) {
    remaining -= src.pub.bytes_in_buffer;
    src.pub.bytes_in_buffer = 0;
    FillInputBuffer(cinfo);
  }
  src.pub.next_input_byte += remaining;
  src.pub.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void InstallStreamSource(j_decompress_ptr cinfo, TStream* stream) {
  // Later calls keep the existing record and buffer and only reset the callbacks, the buffer state
  // and the offset to 0.
  if (cinfo->src == nullptr) {
    auto* src = static_cast<TStreamSource*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                      JPOOL_PERMANENT, sizeof(TStreamSource)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBufferSize));
    cinfo->src = &src->pub;
  }
  TStreamSource& src = SourceOf(cinfo);
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.stream = stream;
  src.offset = 0;
}

}  // namespace picvert
