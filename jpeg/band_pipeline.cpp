#include "jpeg/band_pipeline.h"

#include <climits>

namespace picvert {

TBandPipeline::TBandPipeline(TBandRows24& bands)
    : bands_(bands),
      count_((bands.Height() + bands.BandRows() - 1) / bands.BandRows()),
      ring_(std::make_unique_for_overwrite<uint8_t[]>(bands.BandBytes() * kSlots)),
      helper_([this](std::stop_token stop) { Convert(stop); }) {}

TBandPipeline::~TBandPipeline() {
  helper_.request_stop();
  // A helper waiting for a free slot must wake to see the stop.
  released_.store(INT_MAX, std::memory_order_release);
  released_.notify_one();
}

void TBandPipeline::Convert(const std::stop_token& stop) {
  try {
    for (;;) {
      int32_t index = claimed_.load(std::memory_order_acquire);
      if (index >= count_) return;
      // The slot is free once the codec is through with the band that held it.
      int32_t released = released_.load(std::memory_order_acquire);
      while (index - released >= kSlots && !stop.stop_requested()) {
        released_.wait(released, std::memory_order_acquire);
        released = released_.load(std::memory_order_acquire);
      }
      if (stop.stop_requested()) return;
      // The codec's thread may have taken this band (and more) meanwhile.
      if (!claimed_.compare_exchange_strong(index, index + 1, std::memory_order_acq_rel)) continue;
      bands_.RowsInto(FirstRow(index), RowsOf(index), Slot(index));
      converted_.store(index + 1, std::memory_order_release);
      converted_.notify_one();
    }
  } catch (...) {
    failure_ = std::current_exception();
    converted_.store(kFailed, std::memory_order_release);
    converted_.notify_one();
  }
}

const uint8_t* TBandPipeline::Take(int32_t index) {
  // Not started by the helper: converting it here is quicker than any wait.
  // Its slot is free: the helper writes a slot only for a band it claimed,
  // and only once the codec is through with the band that held it before.
  int32_t unclaimed = index;
  if (claimed_.compare_exchange_strong(unclaimed, index + 1, std::memory_order_acq_rel)) {
    bands_.RowsInto(FirstRow(index), RowsOf(index), Slot(index));
    return Slot(index);
  }
  // The helper has it: at most one band's conversion away.
  int32_t converted = converted_.load(std::memory_order_acquire);
  while (converted != kFailed && converted <= index) {
    converted_.wait(converted, std::memory_order_acquire);
    converted = converted_.load(std::memory_order_acquire);
  }
  if (converted == kFailed) std::rethrow_exception(failure_);
  return Slot(index);
}

void TBandPipeline::Done(int32_t index) {
  released_.store(index + 1, std::memory_order_release);
  released_.notify_one();
}

}  // namespace picvert
