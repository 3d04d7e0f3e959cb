/*
 * Decodes JPEG bytes with libjpeg, turning its fatal errors into a message through setjmp and
 * longjmp. The decoded picture is compared with the colours a BmpSpec describes. ModelPictures
 * supplies six specs built from smooth gradients or block patterns. DifferenceFromModel decodes
 * the bytes, checks the size and component count, then measures the error per channel only where
 * the model is flat, returning an empty string on a match.
 */
#include "tests/support/written_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace picvert::testing {

namespace {

struct ErrorManager {
  // pub comes first so that cinfo->err, which points at it, can be cast back to the whole
  // ErrorManager in ErrorExit.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// This replaces libjpeg's error_exit: it formats the message into the buffer and jumps back to the
// setjmp in Decode instead of returning.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// No object with a destructor lives across the jump.
bool Decode(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size, uint8_t** samples, int* width,
            int* height, int* components, ErrorManager* err) {
  // setjmp returns nonzero only when ErrorExit jumps back, and that case reports failure.
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  jpeg_start_decompress(cinfo);
  *width = static_cast<int>(cinfo->output_width);
  *height = static_cast<int>(cinfo->output_height);
  *components = cinfo->output_components;
  // This is the number of bytes in one decoded row, with components interleaved.
  const size_t stride = static_cast<size_t>(*width) * static_cast<size_t>(*components);
  *samples = static_cast<uint8_t*>(std::malloc(stride * static_cast<size_t>(*height)));
  while (cinfo->output_scanline < cinfo->output_height) {
    // Each row is placed by output_scanline, so rows land top first.
    JSAMPROW row = *samples + stride * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

WrittenJpeg ReadWrittenJpeg(const std::vector<uint8_t>& bytes) {
  WrittenJpeg result;
  if (bytes.empty()) {
    result.Error = "no bytes";
    return result;
  }
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  // Zeroing leaves the message empty unless ErrorExit formats one, which the failure branch below
  // relies on.
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  uint8_t* samples = nullptr;
  int width = 0, height = 0, components = 0;
  const bool ok = Decode(&cinfo, bytes.data(), bytes.size(), &samples, &width, &height, &components, &err);
  // This runs on both paths, whether Decode returned normally or was left by the jump.
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    result.Error = err.message[0] != '\0' ? err.message : "decode failed";
  } else {
    result.Width = width;
    result.Height = height;
    result.Components = components;
    result.Samples.assign(samples, samples + static_cast<size_t>(width) * height * components);
  }
  // samples is still nullptr when the failure came before allocation, and free(nullptr) does
  // nothing.
  std::free(samples);
  return result;
}

namespace {

// Both limits are in levels from 0 to 255 per channel, applied only to flat pixels: 24 for the
// worst single error and 4.0 for the mean.
constexpr int kLargestFlatError = 24;
constexpr double kMeanFlatError = 4.0;

// Smooth in both directions, but never the same at mirrored places.
uint32_t Smooth(int32_t x, int32_t y) {
  const auto clamp = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  // For example, (0,0) gives red 40, green 210, blue 60, which is 0x28D23C. At x = 50 the red
  // channel reaches 290, which is clamped to 255.
  return clamp(40 + 5 * x) << 16 | clamp(210 - 4 * y) << 8 | clamp(60 + 3 * (x + y));
}

// Indices in blocks, so the picture has edges but not at every pixel.
std::vector<uint32_t> Blocks(int32_t width, int32_t height, int bw, int bh, uint32_t count) {
  std::vector<uint32_t> indices;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) indices.push_back(static_cast<uint32_t>(x / bw + 3 * (y / bh)) % count);
  return indices;
}

std::vector<uint32_t> SmoothPixels(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(Smooth(x, y));
  return pixels;
}

std::vector<uint32_t> Palette(uint32_t count) {
  std::vector<uint32_t> colors;
  for (uint32_t i = 0; i < count; ++i)
    colors.push_back(Smooth(static_cast<int32_t>(7 * i % 41), static_cast<int32_t>(i * 3 % 53)));
  return colors;
}

}  // namespace

std::vector<ModelPicture> ModelPictures() {
  std::vector<ModelPicture> pictures;
  {
    BmpSpec s;
    s.width = 37;
    s.height = 23;
    s.bitCount = 1;
    s.colors = {0x1040A0, 0xF0C020};
    s.pixels = Blocks(s.width, s.height, 8, 6, 2);
    pictures.push_back({"one-bit.bmp", s});
  }
  {
    BmpSpec s;
    s.width = 30;
    s.height = 21;
    s.bitCount = 4;
    s.compression = 2;  // BI_RLE4
    s.colors = Palette(16);
    s.pixels = Blocks(s.width, s.height, 7, 6, 16);
    pictures.push_back({"rle4.bmp", s});
  }
  {
    BmpSpec s;
    s.width = 41;
    s.height = 19;
    s.bitCount = 16;
    s.compression = 3;  // BI_BITFIELDS
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.pixels = SmoothPixels(s.width, s.height);
    pictures.push_back({"masks565.bmp", s});
  }
  {
    BmpSpec s;
    s.width = 25;
    s.height = 33;
    s.bitCount = 8;
    s.headerSize = 12;
    s.colors = Palette(256);
    s.pixels = Blocks(s.width, s.height, 6, 6, 256);
    pictures.push_back({"core.bmp", s});
  }
  {
    BmpSpec s;
    s.width = 29;
    s.height = -17;
    // Rows are generated for 17, the absolute height, because a loop up to -17 would produce no
    // pixels.
    s.pixels = SmoothPixels(s.width, 17);
    pictures.push_back({"top-down.bmp", s});
  }
  {
    BmpSpec s;
    s.width = 19;
    s.height = 27;
    s.bitCount = 32;
    s.pixels = SmoothPixels(s.width, s.height);
    pictures.push_back({"thirty-two.bmp", s});
  }
  return pictures;
}

std::string DifferenceFromModel(const std::vector<uint8_t>& jpeg, const BmpSpec& spec) {
  const WrittenJpeg picture = ReadWrittenJpeg(jpeg);
  if (!picture.Error.empty()) return "not a JPEG: " + picture.Error;
  const int width = spec.width;
  // A negative height means top-down rows, so the decoded height is compared with its absolute
  // value.
  const int height = spec.height < 0 ? -spec.height : spec.height;
  if (picture.Width != width || picture.Height != height)
    return "size " + std::to_string(picture.Width) + "x" + std::to_string(picture.Height) + ", not " +
           std::to_string(width) + "x" + std::to_string(height);
  if (picture.Components != 3) return std::to_string(picture.Components) + " components, not 3";

  // Quality 90 keeps flat areas within a few levels; at an edge the halved
  // colour resolution and the blocks' ringing may move a pixel much further.
  // So every pixel is held to the model only where the model is flat two
  // pixels around it; a flipped, shifted or channel-swapped picture is off by
  // tens there.
  const std::vector<uint32_t> expected = ExpectedColors(spec);
  // Channel 0 is red, 1 is green and 2 is blue; for 0x28D23C, channel 1 is 0xD2 = 210.
  const auto channel = [](uint32_t rgb, int c) { return static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF); };
  const auto flat = [&](int x, int y) {
    const uint32_t centre = expected[static_cast<size_t>(y) * width + x];
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        // Neighbours are clamped to the picture, so pixels on the border compare against
        // themselves.
        const int nx = std::clamp(x + dx, 0, width - 1), ny = std::clamp(y + dy, 0, height - 1);
        const uint32_t other = expected[static_cast<size_t>(ny) * width + nx];
        for (int c = 0; c < 3; ++c)
          if (std::abs(channel(other, c) - channel(centre, c)) > 16) return false;
      }
    return true;
  };
  int flatPixels = 0, largest = 0;
  double sum = 0.0;
  std::string worst;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!flat(x, y)) continue;
      ++flatPixels;
      const size_t i = static_cast<size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        // Indexing by 3*i + c relies on the three-component check above.
        const int error = std::abs(static_cast<int>(picture.Samples[3 * i + c]) - channel(expected[i], c));
        sum += error;
        if (error > largest) {
          largest = error;
          worst = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c);
        }
      }
    }
  // At least a tenth of the picture must be flat. For 37x23 = 851 pixels that means 86 flat
  // pixels.
  if (flatPixels * 10 < width * height) return "too few flat pixels to compare: " + std::to_string(flatPixels);
  // The mean is taken over every channel of every flat pixel.
  const double mean = sum / (3.0 * flatPixels);
  if (largest > kLargestFlatError || mean > kMeanFlatError)
    return "off by " + std::to_string(largest) + " at " + worst + ", " + std::to_string(mean) + " on average over " +
           std::to_string(flatPixels) + " flat pixels";
  return {};
}

}  // namespace picvert::testing
