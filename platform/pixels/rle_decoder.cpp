#include "platform/pixels/rle_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace picvert {

namespace {

// Row v holds sixteen copies of the index v.
constexpr auto kSplat = [] {
  std::array<std::array<uint8_t, 16>, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v].fill(static_cast<uint8_t>(v));
  return table;
}();

// Photographs give runs of a few pixels each, so the walk keeps its cursor in
// members of one object that the compiler keeps in registers, and spends as
// little as it can per run; 8-bit and 4-bit data get a walk each. `Pixel` is
// what a pixel of the output holds; `value(index)` gives it for a colour index.
//
// A short run is written as a burst of kBurst pixels (16 bytes of indices)
// where the row has room, which spares a mispredicted loop exit per run; the
// next run overwrites the surplus. Pixels from the cursor on are untouched
// blank but for that surplus, which never reaches past the next kBurst of
// them: before the cursor moves in any other way, Settle puts those back.
template <bool Rle4, class Pixel, class Value>
class RleWalk {
public:
  RleWalk(const uint8_t* data, size_t size, int32_t width, int32_t height, Pixel blank, Pixel* pixels, Value value)
      : data_(data), size_(size), width_(width), height_(height), blank_(blank), pixels_(pixels), row_(pixels),
        value_(value) {}

  void Run() {
    while (y_ < height_ && size_ - pos_ >= 2) {
      if constexpr (!Rle4 && sizeof(Pixel) == 1) {
        ShortIndexRuns();
        if (size_ - pos_ < 2) break;
      }
      const unsigned count = data_[pos_];
      const unsigned second = data_[pos_ + 1];
      pos_ += 2;
      if (count > 0)
        EncodedRun(count, second);
      else if (!Escape(second))
        break;
    }
    Settle();
  }

private:
  static constexpr unsigned kBurst = sizeof(Pixel) == 1 ? 16 : 8;

  bool BurstFits() const { return x_ + static_cast<int32_t>(kBurst) <= width_; }

  void Settle() {
    if (y_ < height_) std::fill_n(row_ + x_, std::min<int32_t>(kBurst, width_ - x_), blank_);
  }

  // Index output, where runs are short and far from the row's end: each run
  // is one 16-byte copy, from a row of the splat table or from the data, in a
  // loop that checks only what these runs can break. (Picking the source with
  // masks instead of a branch made the walk slower: the next run's position
  // then waits on this one's bytes.)
  void ShortIndexRuns() {
    while (size_ - pos_ >= 2 + kBurst && BurstFits()) {
      const unsigned count = data_[pos_];
      const unsigned second = data_[pos_ + 1];
      const unsigned n = count != 0 ? count : second;
      if (n > kBurst || (count == 0 && second < 3)) return;
      const uint8_t* from = count != 0 ? kSplat[second].data() : data_ + pos_ + 2;
      std::memcpy(row_ + x_, from, kBurst);
      x_ += static_cast<int32_t>(n);
      pos_ += count != 0 ? 2 : 2 + second + (second & 1);
    }
  }

  // Encoded run: one index, or in 4-bit data two indices taken in turn;
  // pixels past the row's end are dropped.
  void EncodedRun(unsigned count, unsigned second) {
    Pixel* out = row_ + x_;
    if (!Rle4 && count <= kBurst && BurstFits()) {
      const Pixel v = value_(second);
      for (unsigned i = 0; i < kBurst; ++i) out[i] = v;
      x_ += static_cast<int32_t>(count);
      return;
    }
    const unsigned n = std::min(count, static_cast<unsigned>(width_ - x_));
    if (!Rle4) {
      std::fill_n(out, n, value_(second));
    } else {
      const Pixel pair[2] = {value_(second >> 4), value_(second & 0x0F)};
      for (unsigned i = 0; i < n; ++i) out[i] = pair[i & 1];
    }
    x_ += static_cast<int32_t>(n);
  }

  // A run count of 0: end of line, end of picture, delta or absolute run.
  // False when decoding ends.
  bool Escape(unsigned second) {
    switch (second) {
      case 0: NextLine(); return true;
      case 1: return false;
      case 2: return Delta();
      default: return AbsoluteRun(second);
    }
  }

  void NextLine() {
    Settle();
    x_ = 0;
    if (++y_ < height_) row_ += static_cast<size_t>(width_);
  }

  bool Delta() {
    if (size_ - pos_ < 2) return false;
    Settle();
    // The cursor is clamped to the row's end, so repeated deltas can't overflow it.
    x_ = std::min(x_ + data_[pos_], width_);
    y_ += data_[pos_ + 1];
    pos_ += 2;
    if (y_ < height_) row_ = pixels_ + static_cast<size_t>(y_) * static_cast<size_t>(width_);
    return true;
  }

  // Absolute run of `length` indices, its bytes padded to a 16-bit boundary.
  bool AbsoluteRun(unsigned length) {
    const size_t bytes = Rle4 ? (length + 1u) / 2u : length;
    const size_t available = size_ - pos_;
    const uint8_t* run = data_ + pos_;
    // The data may stop inside the run: its pixels up to there are written.
    const size_t present = std::min<size_t>(length, Rle4 ? 2 * available : available);
    const unsigned n = static_cast<unsigned>(std::min<size_t>(present, static_cast<size_t>(width_ - x_)));
    Pixel* out = row_ + x_;
    if (!Rle4 && n <= kBurst && available >= kBurst && BurstFits()) {
      // Most absolute runs are short: a burst, as for encoded runs.
      for (unsigned i = 0; i < kBurst; ++i) out[i] = value_(run[i]);
    } else if (!Rle4) {
      for (unsigned i = 0; i < n; ++i) out[i] = value_(run[i]);
    } else {
      for (unsigned i = 0; i < n; ++i) out[i] = value_((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4);
    }
    x_ += static_cast<int32_t>(n);
    if (present < length) return false;
    const size_t padded = bytes + (bytes & 1);
    if (padded > available) return false;
    pos_ += padded;
    return true;
  }

  const uint8_t* const data_;
  const size_t size_;
  const int32_t width_;
  const int32_t height_;
  const Pixel blank_;
  Pixel* const pixels_;
  size_t pos_ = 0;
  int32_t x_ = 0, y_ = 0;  // the cursor; x never passes the row's end
  Pixel* row_;             // row y, while y < height
  Value value_;
};

template <bool Rle4, class Pixel, class Value>
void WalkRle(const uint8_t* data, size_t size, int32_t width, int32_t height, Pixel blank, Pixel* pixels,
             Value value) {
  RleWalk<Rle4, Pixel, Value>(data, size, width, height, blank, pixels, value).Run();
}

}  // namespace

void DecodeRle(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, const RGBQUAD* colors,
               uint32_t colorCount, uint32_t* pixels) {
  if (width <= 0 || height <= 0 || data == nullptr || pixels == nullptr) return;
  if (colors == nullptr) colorCount = 0;
  // Each index's pixel value once, not per pixel; indices past the table stay black.
  std::array<uint32_t, 256> values{};
  for (uint32_t i = 0; i < colorCount && i < 256; ++i)
    values[i] = uint32_t{colors[i].rgbBlue} | uint32_t{colors[i].rgbGreen} << 8 | uint32_t{colors[i].rgbRed} << 16;
  const auto value = [&](unsigned i) { return values[i]; };
  if (rle4)
    WalkRle<true, uint32_t>(data, size, width, height, 0u, pixels, value);
  else
    WalkRle<false, uint32_t>(data, size, width, height, 0u, pixels, value);
}

void DecodeRleIndices(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, uint8_t blank,
                      uint8_t* indices) {
  if (width <= 0 || height <= 0 || data == nullptr || indices == nullptr) return;
  const auto value = [](unsigned i) { return static_cast<uint8_t>(i); };
  if (rle4)
    WalkRle<true, uint8_t>(data, size, width, height, blank, indices, value);
  else
    WalkRle<false, uint8_t>(data, size, width, height, blank, indices, value);
}

}  // namespace picvert
