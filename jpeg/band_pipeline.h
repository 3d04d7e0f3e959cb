#pragma once
// Bands of 24-bit rows converted on a helper thread ahead of the codec, so
// that the codec's thread only compresses: for a picture in another encoding
// than 24-bit, the conversion then costs no time where a core is idle. Where
// the helper falls behind (its core busy elsewhere), the codec's thread
// converts the next band itself instead of waiting for it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "graphics/bitmap_rows.h"

namespace picvert {

class TBandPipeline {
public:
  // Starts converting the picture of `bands` band by band, top first.
  explicit TBandPipeline(TBandRows24& bands);
  // Stops the helper, wherever it is, and waits for it.
  ~TBandPipeline();
  TBandPipeline(const TBandPipeline&) = delete;
  TBandPipeline& operator=(const TBandPipeline&) = delete;

  // Band `index` (its rows from index * BandRows() on): converted by the
  // helper, or here when the helper has not started on it. A failure of the
  // helper is raised here. Bands are taken in order, and each stays valid
  // until Done.
  const uint8_t* Take(int32_t index);
  // The codec is through with the band last taken: its slot may be reused.
  void Done(int32_t index);

private:
  // Two: one the codec reads while the helper makes the next. More would
  // only cost memory, since the helper is the faster of the two.
  static constexpr int32_t kSlots = 2;
  static constexpr int32_t kFailed = -1;

  void Convert(const std::stop_token& stop);
  uint8_t* Slot(int32_t index) const { return ring_.get() + bands_.BandBytes() * static_cast<size_t>(index % kSlots); }
  int32_t FirstRow(int32_t index) const { return index * bands_.BandRows(); }
  int32_t RowsOf(int32_t index) const { return std::min(bands_.BandRows(), bands_.Height() - FirstRow(index)); }

  TBandRows24& bands_;
  const int32_t count_;
  std::unique_ptr<uint8_t[]> ring_;
  std::atomic<int32_t> claimed_{0};    // bands the helper or the codec's thread has set out to convert
  std::atomic<int32_t> converted_{0};  // one past the last band the helper has converted, or kFailed
  std::atomic<int32_t> released_{0};   // bands the codec is through with
  std::exception_ptr failure_;         // written before converted_ says kFailed
  std::jthread helper_;                // last: started once the rest is set up
};

}  // namespace picvert
