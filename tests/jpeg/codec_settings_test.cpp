// A save's bytes against the codec driven directly with every setting of the
// output written out. A busy picture (noise over gradients) makes each setting
// show in the coded data: the DCT method, the quality, the sampling, the
// Huffman tables, the JFIF fields, the colour order of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

namespace picvert {
namespace {

using testing::TempDir;

// Rows of 0xRRGGBB pixels, top row first.
struct Picture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Gradients in three directions with noise over them.
Picture NoisyGradients(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-40, 40);
  Picture p{width, height, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = Clamp(x * 255 / width + noise(random));
      const uint32_t g = Clamp(y * 255 / height + noise(random));
      const uint32_t b = Clamp((x + y) * 255 / (width + height) + noise(random));
      p.Pixels.push_back(r << 16 | g << 8 | b);
    }
  return p;
}

struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->back, 1); }

// Frees the codec's output buffer and structure however the encoding ends.
struct Encoder {
  jpeg_compress_struct cinfo{};
  ErrorExit err{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ~Encoder() {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
};

// The file the program must write for the picture, each setting stated here
// rather than left to the library's defaults; rows are fed top first in red,
// green, blue order.
std::vector<uint8_t> ReferenceJpeg(const Picture& picture) {
  Encoder e;
  e.cinfo.err = jpeg_std_error(&e.err.mgr);
  e.err.mgr.error_exit = JumpBack;
  std::vector<uint8_t> row(static_cast<size_t>(picture.Width) * 3);
  if (setjmp(e.err.back) != 0) {
    ADD_FAILURE() << "the codec refused the reference settings";
    return {};
  }
  jpeg_create_compress(&e.cinfo);
  jpeg_mem_dest(&e.cinfo, &e.out, &e.size);
  jpeg_compress_struct& c = e.cinfo;
  c.image_width = static_cast<JDIMENSION>(picture.Width);
  c.image_height = static_cast<JDIMENSION>(picture.Height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, 90, TRUE);
  c.optimize_coding = FALSE;
  c.arith_code = FALSE;
  c.smoothing_factor = 0;
  c.restart_interval = 0;
  c.restart_in_rows = 0;
  c.write_JFIF_header = TRUE;
  c.JFIF_major_version = 1;
  c.JFIF_minor_version = 1;
  c.density_unit = 0;
  c.X_density = 1;
  c.Y_density = 1;
  c.write_Adobe_marker = FALSE;
  const int sampling[3] = {2, 1, 1}, table[3] = {0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    jpeg_component_info& comp = c.comp_info[i];
    comp.component_id = i + 1;
    comp.h_samp_factor = comp.v_samp_factor = sampling[i];
    comp.quant_tbl_no = comp.dc_tbl_no = comp.ac_tbl_no = table[i];
  }
  jpeg_start_compress(&c, TRUE);
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      const uint32_t rgb = picture.Pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.Width) +
                                          static_cast<size_t>(x)];
      row[3 * x] = static_cast<uint8_t>(rgb >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(rgb);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  return {e.out, e.out + e.size};
}

// The picture as a BMP file: 24-bit with its colours, or 8-bit with a table of
// its colours when it has at most 256 of them.
testing::BmpSpec BmpOf(const Picture& picture, uint16_t bitCount, bool topDown) {
  testing::BmpSpec spec;
  spec.width = picture.Width;
  spec.height = topDown ? -picture.Height : picture.Height;
  spec.bitCount = bitCount;
  if (bitCount > 8) {
    spec.pixels = picture.Pixels;
    return spec;
  }
  for (uint32_t rgb : picture.Pixels) {
    auto at = std::find(spec.colors.begin(), spec.colors.end(), rgb);
    if (at == spec.colors.end()) at = spec.colors.insert(at, rgb);
    spec.pixels.push_back(static_cast<uint32_t>(at - spec.colors.begin()));
  }
  return spec;
}

// A picture of at most 256 colours of noise over gradients.
Picture IndexedNoisyGradients(int32_t width, int32_t height, uint32_t seed) {
  const Picture palette = NoisyGradients(16, 16, seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(0, 40);
  Picture p{width, height, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.Pixels.push_back(palette.Pixels[static_cast<size_t>((x * 200 / width + y * 55 / height + noise(random)) % 256)]);
  return p;
}

TEST(CodecSettings, ASaveWritesTheBytesOfTheCodecDrivenWithTheOutputSettings) {
  testing::DefaultsScope defaults;
  TempDir dir;
  struct Case {
    const char* name;
    Picture picture;
    uint16_t bitCount;
    bool topDown;
    bool keepData;  // SaveToJpegFile; otherwise CompressToJpegFile, as a run saves
  };
  const Case cases[] = {
      // Rows a row at a time, and the whole picture in one call.
      {"bottom-up 24-bit", NoisyGradients(61, 45, 1), 24, false, true},
      {"top-down 24-bit", NoisyGradients(61, 45, 2), 24, true, false},
      // Converted a band at a time.
      {"indexed, over a million pixels", IndexedNoisyGradients(1100, 960, 3), 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("in.bmp", testing::WriteBmp(BmpOf(c.picture, c.bitCount, c.topDown)));
    TBitmap bitmap;
    bitmap.LoadFromBmpFile(dir.File("in.bmp"));
    TJPEGImage image;
    image.CopyFrom(&bitmap);
    if (c.keepData)
      image.SaveToJpegFile(dir.File("out.jpg"));
    else
      image.CompressToJpegFile(dir.File("out.jpg"));
    const std::vector<uint8_t> expected = ReferenceJpeg(c.picture);
    const std::vector<uint8_t> written = dir.Read("out.jpg");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ from the codec's with the output settings";
  }
}

}  // namespace
}  // namespace picvert
