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
//
// The walk starts at the cursor and leaves it where it stopped; unless the
// data are the last, it stops before a command that they cut, so that data
// arriving in pieces decode as they would all at once.
template <bool Rle4, class Pixel, class Value>
class RleWalk {
public:
  RleWalk(const uint8_t* data, size_t size, bool last, int32_t width, int32_t height, Pixel blank, Pixel* pixels,
          Value value, const RleCursor& cursor)
      : data_(data), size_(size), last_(last), width_(width), height_(height), blank_(blank), pixels_(pixels),
        x_(cursor.X), y_(cursor.Y), row_(pixels + static_cast<size_t>(cursor.Y) * static_cast<size_t>(width)),
        value_(value) {}

  // Returns the bytes taken, and moves the cursor on.
  size_t Run(RleCursor& cursor) {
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
    cursor.X = x_;
    cursor.Y = y_;
    cursor.Ended |= ended_ || last_ || y_ >= height_;
    return pos_;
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
      case 1: ended_ = true; return false;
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
    if (size_ - pos_ < 2) {
      if (!last_) pos_ -= 2;  // the delta goes on in the next data
      return false;
    }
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
    if (!last_ && bytes + (bytes & 1) > available) {
      pos_ -= 2;  // the run goes on in the next data
      return false;
    }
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
  const bool last_;  // no data follow these
  const int32_t width_;
  const int32_t height_;
  const Pixel blank_;
  Pixel* const pixels_;
  size_t pos_ = 0;
  int32_t x_, y_;  // the cursor; x never passes the row's end
  Pixel* row_;     // row y, while y < height
  Value value_;
  bool ended_ = false;  // an end-of-bitmap code was read
};

template <bool Rle4, class Pixel, class Value>
size_t WalkRle(const uint8_t* data, size_t size, bool last, int32_t width, int32_t height, Pixel blank,
               Pixel* pixels, Value value, RleCursor& cursor) {
  return RleWalk<Rle4, Pixel, Value>(data, size, last, width, height, blank, pixels, value, cursor).Run(cursor);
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
  RleCursor cursor;
  if (rle4)
    WalkRle<true, uint32_t>(data, size, true, width, height, 0u, pixels, value, cursor);
  else
    WalkRle<false, uint32_t>(data, size, true, width, height, 0u, pixels, value, cursor);
}

void DecodeRleIndices(const uint8_t* data, size_t size, bool rle4, int32_t width, int32_t height, uint8_t blank,
                      uint8_t* indices) {
  if (width <= 0 || height <= 0 || data == nullptr || indices == nullptr) return;
  RleIndexDecoder(rle4, width, height, blank, indices).Decode(data, size, true);
}

size_t RleIndexDecoder::Decode(const uint8_t* data, size_t size, bool last) {
  if (cursor_.Ended || width_ <= 0 || height_ <= 0 || indices_ == nullptr || (data == nullptr && size > 0)) {
    cursor_.Ended |= last;
    return size;
  }
  const auto value = [](unsigned i) { return static_cast<uint8_t>(i); };
  if (rle4_) return WalkRle<true, uint8_t>(data, size, last, width_, height_, blank_, indices_, value, cursor_);
  return WalkRle<false, uint8_t>(data, size, last, width_, height_, blank_, indices_, value, cursor_);
}

}  // namespace picvert
