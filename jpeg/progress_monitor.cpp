#include "jpeg/progress_monitor.h"

#include <chrono>
#include <cstring>
#include <string>

#include "graphics/bitmap.h"
#include "jpeg/error_manager.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"

namespace picvert {

// TGraphic's progress notification is protected; the monitor reports as the image.
struct JpegProgressAccess {
  static void Report(TJPEGImage& image, uint8_t percent, bool redrawNow, const TRect& r) {
    image.Progress(&image, TProgressStage::psRunning, percent, redrawNow, r, std::string());
  }
  // Whether the image still holds the decoding's bitmap, with the store it writes into.
  static bool HoldsTarget(const TJPEGImage& image, const TJPEGProgressRecord& record) {
    if (image.bitmapGeneration_ != record.TargetGeneration) return false;
    return record.TargetBits == nullptr || record.DecodeTarget->Image().Section.dsBm.bmBits == record.TargetBits;
  }
};

namespace {

constexpr int32_t kThrottleMs = 500;

uint32_t SystemMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TMillisecondClock gClock = SystemMilliseconds;

// The share of the work done, whole percent, truncated; -1 when the counters make no sense.
int32_t PercentDone(const jpeg_progress_mgr& p) {
  if (p.pass_limit <= 0 || p.total_passes <= 0) return -1;
  double percent = (static_cast<double>(p.pass_counter) / static_cast<double>(p.pass_limit) + p.completed_passes) *
                   100.0 / p.total_passes;
  if (!(percent >= 0.0 && percent < 100.0)) return -1;
  return static_cast<int32_t>(percent);
}

}  // namespace

void SetProgressClockForTesting(TMillisecondClock clock) { gClock = clock != nullptr ? clock : SystemMilliseconds; }

void InitProgressRecord(TJPEGProgressRecord& record, TJPEGImage* image) {
  std::memset(&record, 0, sizeof record);
  record.pub.progress_monitor = JpegProgressMonitor;
  record.Image = image;
}

void JpegProgressMonitor(j_common_ptr cinfo) {
  auto* record = reinterpret_cast<TJPEGProgressRecord*>(cinfo->progress);
  if (record == nullptr || record->Image == nullptr) return;

  const uint32_t now = gClock();
  if (!record->ClockSet) {  // the first call only starts the clock
    record->Clock = now;
    record->ClockSet = true;
    return;
  }
  if (static_cast<int32_t>(now - record->Clock) < kThrottleMs) return;
  record->Clock = now;

  const int32_t percent = PercentDone(record->pub);
  if (percent < 0 || percent == record->LastPercent) return;
  record->LastPercent = percent;

  TRect r{};
  bool redrawNow = false;
  j_decompress_ptr decoder = nullptr;
  if (cinfo->is_decompressor) {
    decoder = reinterpret_cast<j_decompress_ptr>(cinfo);
    const auto row = static_cast<int32_t>(decoder->output_scanline);
    r = TRect{0, record->LastRow, static_cast<int32_t>(decoder->output_width), row};
    if (row < record->LastRow) r.Bottom = static_cast<int32_t>(decoder->output_height);  // a new pass began
    redrawNow = r.Bottom - r.Top >= 4;
  }

  bool failed = false;
  try {
    JpegProgressAccess::Report(*record->Image, static_cast<uint8_t>(percent), redrawNow, r);
    if (decoder != nullptr) {
      record->LastRow = static_cast<int32_t>(decoder->output_scanline);
      if (record->DecodeTarget != nullptr && !JpegProgressAccess::HoldsTarget(*record->Image, *record)) throw EAbort();
    }
  } catch (...) {
    HoldPendingException(cinfo);
    failed = true;
  }
  // Outside the handler: a jump out of a catch block would leave the exception half handled.
  if (failed) LeaveCodec(cinfo);
}

}  // namespace picvert
