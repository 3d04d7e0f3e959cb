#pragma once
// Helpers for the JPEG tests: bitmaps to encode, a marker-level reader of the
// bytes written, and a decoder to check the colours that come back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "tests/support/written_jpeg.h"

namespace picvert::testing {

// A 24-bit bottom-up bitmap; pixel(x, y) gives 0xRRGGBB for column x of row y (0 = top).
std::unique_ptr<TBitmap> MakeBitmap(int32_t width, int32_t height,
                                    const std::function<uint32_t(int32_t, int32_t)>& pixel);
std::unique_ptr<TBitmap> SolidBitmap(int32_t width, int32_t height, uint32_t rgb);
// Colour that changes across the picture, so every block carries coded data.
uint32_t Gradient(int32_t x, int32_t y);

// The bytes WriteJpegStream gives.
std::vector<uint8_t> JpegBytes(TJPEGImage& image);
// A new image (from the current defaults) that took the bitmap, and its bytes.
std::vector<uint8_t> EncodeToBytes(TBitmap& bitmap);

struct Segment {
  uint8_t Marker;                // the byte after 0xFF
  std::vector<uint8_t> Payload;  // after the length field; empty for SOI and EOI
};
// Splits a JPEG file into its marker segments; entropy-coded data is skipped.
// Fails the test (and returns what it has) on malformed input.
std::vector<Segment> ParseSegments(const std::vector<uint8_t>& bytes);
std::string MarkerSequence(const std::vector<Segment>& segments);  // e.g. "SOI APP0 DQT ..."

// The codec's own decoder: samples top row first, RGB or gray interleaved.
using Decoded = WrittenJpeg;
inline Decoded DecodeJpeg(const std::vector<uint8_t>& bytes) { return ReadWrittenJpeg(bytes); }

// A colour picture without sharp edges, which JPEG keeps well.
uint32_t Smooth(int32_t x, int32_t y);
// Peak signal-to-noise ratio in dB over the blue, green and red samples of two
// bitmaps of one size (any pixel depths); infinity when they are the same.
double Psnr(TBitmap& a, TBitmap& b);
// A new image (from the current defaults) that read the bytes with ReadJpegStream.
std::unique_ptr<TJPEGImage> LoadedImage(const std::vector<uint8_t>& bytes);

// Puts the process-wide defaults back when the test ends.
class DefaultsScope {
public:
  DefaultsScope() : saved_(JPEGDefaults) {}
  ~DefaultsScope() { JPEGDefaults = saved_; }

private:
  TJPEGDefaults saved_;
};

// One OnProgress call, as seen by a handler.
struct ProgressCall {
  TGraphic* Sender;
  TProgressStage Stage;
  int Percent;
  bool RedrawNow;
  TRect R;
  std::string Msg;
};

// Gives an image a progress handler that records every call and may act on one.
class ProgressRecorder {
public:
  void Attach(TJPEGImage& image, std::function<void(const ProgressCall&)> act = nullptr) {
    image.OnProgress = [this, act](TGraphic* s, TProgressStage st, uint8_t p, bool r, const TRect& rect,
                                   const std::string& m) {
      calls.push_back({s, st, p, r, rect, m});
      if (act) act(calls.back());
    };
  }

  std::vector<ProgressCall> calls;
};

}  // namespace picvert::testing
