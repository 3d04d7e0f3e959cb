#pragma once
// The codec's progress monitor: reports through the image's OnProgress,
// throttled to one report per 500 ms and per whole percentage.
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace picvert {

class TBitmap;
class TJPEGImage;

struct TJPEGProgressRecord {
  jpeg_progress_mgr pub;  // first: the codec's progress points here
  TJPEGImage* Image;      // not owned
  int32_t LastPercent;    // 0 at start, so 0 is never reported
  uint32_t Clock;         // milliseconds of the last report
  bool ClockSet;          // a separate flag: a clock reading of 0 is a real moment
  int32_t LastRow;        // for decoding; compression leaves it alone
  // For decoding: the bitmap the rows go into. A handler that takes it from
  // the image ends the decoding as a cancel would, before the codec writes
  // into a bitmap that may be gone (a new one may sit at the same address),
  // or into a pixel store the handler replaced.
  TBitmap* DecodeTarget;
  uint64_t TargetGeneration;  // the image's bitmap count when DecodeTarget went in
  const void* TargetBits;  // its pixel store's first byte, as the decoder last addressed it; none before
};
static_assert(std::is_standard_layout_v<TJPEGProgressRecord>);

// Zeroes the record and points it at the image and at JpegProgressMonitor.
void InitProgressRecord(TJPEGProgressRecord& record, TJPEGImage* image);

// Called by the codec. While decoding, a report's R spans the rows decoded
// since the last report (to the bottom when a new pass began), and RedrawNow
// says it is 4 rows or more. An exception of the progress handler (a cancel
// included) leaves the codec through the error manager's jump.
void JpegProgressMonitor(j_common_ptr cinfo);

// A monotonic clock in milliseconds (it may wrap). Tests put their own in place;
// nullptr restores the system's.
using TMillisecondClock = uint32_t (*)();
void SetProgressClockForTesting(TMillisecondClock clock);

}  // namespace picvert
