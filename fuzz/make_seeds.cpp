// fuzz-seeds DIR: writes the starting corpora, DIR/bmp (one small file per BMP
// variant the reader knows) and DIR/jpeg (a few small pictures encoded by us).
#include <lcms2.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "jpeg/bmp_embedded_jpeg.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/streams.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::RleBuilder;
using picvert::testing::WriteBmp;

namespace {

// Every helper below yields W * H = 35 values, one per pixel.
constexpr int32_t W = 7, H = 5;  // odd sizes, so every row needs padding

// Palette indices repeat in threes and wrap at count. For count 2 the sequence is
// 0,0,0,1,1,1,0,... The largest index is 34 / 3 = 11, so table entries past 11 are never used. The
// repeats give the RLE variants runs to encode.
std::vector<uint32_t> Indices(uint32_t count) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < W * H; ++i) out.push_back(static_cast<uint32_t>(i / 3) % count);
  return out;
}

// Each entry is its index times the constant, cut to 24 bits: entry 0 is black, entry 1 is
// 0x3B5F17, entry 2 is 0x76BE2E.
std::vector<uint32_t> Colors(uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back((i * 0x3B5F17u) & 0xFFFFFF);
  return out;
}

// Pixels go row by row. Bits 16-23 grow by 36 per column (0 to 216), bits 8-15 grow by 60 per row
// (0 to 240), and the low byte is always 0x40.
std::vector<uint32_t> Gradient() {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) out.push_back(static_cast<uint32_t>(x * 36) << 16 | static_cast<uint32_t>(y * 60) << 8 | 0x40);
  return out;
}

// An indexed spec at the seeds' size: a table of count colours, and pixels that index into it.
BmpSpec Indexed(uint16_t bits, uint32_t count) {
  BmpSpec s;
  s.width = W, s.height = H, s.bitCount = bits;
  s.colors = Colors(count);
  s.pixels = Indices(count);
  return s;
}

BmpSpec Direct(uint16_t bits) {
  BmpSpec s;
  s.width = W, s.height = H, s.bitCount = bits;
  s.pixels = Gradient();
  return s;
}

// A PNG picture of the seeds' size, opaque or not.
std::vector<uint8_t> Png(bool alpha) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // The PNG is encoded into a buffer held by the context, not into a file.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = W, ihdr.height = H, ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<uint8_t> samples;
  for (uint32_t c : Gradient()) {
    // Samples are interleaved 8-bit values: red from bits 16-23, green from 8-15 and blue from
    // 0-7. When asked, alpha is appended per pixel as the low byte of c * 7, so the pixels differ
    // in opacity.
    samples.insert(samples.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    if (alpha) samples.push_back(static_cast<uint8_t>(c * 7));
  }
  spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int error = 0;
  auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  // A null buffer gives an empty vector, because the size is then taken as 0.
  std::vector<uint8_t> out(png, png + (png != nullptr ? size : 0));
  // spng passes the buffer to the caller, so it is freed once copied; free accepts null.
  std::free(png);
  spng_ctx_free(ctx);
  return out;
}

// An RGB profile in linear light.
std::vector<uint8_t> LinearProfile() {
  // One linear curve (gamma 1.0) serves all three channels.
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsHPROFILE profile = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
  cmsUInt32Number size = 0;
  // The first call, with a null buffer, only reports the size; the second fills a buffer of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  // The profile keeps its own copy of the curves, so the one shared curve is freed once, after the
  // profile is closed.
  cmsFreeToneCurve(linear);
  return bytes;
}

// Each name becomes the seed's file name. Every entry starts by reassigning s from Indexed or
// Direct, so no field carries over from the one before. The exceptions are the alpha group and the
// PNG pair, which build on the previous entry.
std::vector<std::pair<std::string, BmpSpec>> BmpVariants() {
  std::vector<std::pair<std::string, BmpSpec>> v;
  v.emplace_back("1bit", Indexed(1, 2));
  v.emplace_back("2bit", Indexed(2, 4));
  v.emplace_back("4bit", Indexed(4, 16));
  v.emplace_back("8bit", Indexed(8, 256));
  // 20 table entries still cover indices 0..11, so every pixel has a colour.
  v.emplace_back("8bit-short-table", Indexed(8, 20));
  v.emplace_back("16bit", Direct(16));
  v.emplace_back("24bit", Direct(24));
  v.emplace_back("32bit", Direct(32));
  auto s = Direct(16);
  // Compression 3 with explicit masks: 0xF800, 0x07E0 and 0x001F split the 16 bits as 5, 6 and 5.
  s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
  v.emplace_back("16bit-565", s);
  s = Direct(32);
  s.compression = 3, s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  v.emplace_back("32bit-masks", s);
  s = Direct(32);
  // A 108-byte header with 10-bit masks: 0x3FF shifted by 20, 10 and 0.
  s.compression = 3, s.headerSize = 108, s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
  v.emplace_back("32bit-v4-masks", s);
  s = Direct(24);
  // A negative height stores the rows top down.
  s.height = -H;
  v.emplace_back("24bit-top-down", s);
  s = Direct(24);
  s.headerSize = 124;
  v.emplace_back("24bit-v5", s);
  s = Direct(24);
  s.headerSize = 64;
  v.emplace_back("24bit-64-byte-header", s);
  s = Direct(24);
  s.gap = 9;
  v.emplace_back("24bit-gap", s);
  s = Indexed(8, 256);
  // A 12-byte core header, here and in the next two entries, with 8-bit, 4-bit and 24-bit pixels.
  s.headerSize = 12;
  v.emplace_back("core-8bit", s);
  s = Indexed(4, 16);
  s.headerSize = 12;
  v.emplace_back("core-4bit", s);
  s = Direct(24);
  s.headerSize = 12;
  v.emplace_back("core-24bit", s);
  s = Indexed(8, 16);
  s.compression = 1;
  v.emplace_back("rle8", s);
  s = Indexed(8, 16);
  s.compression = 1, s.rleSkipIndex = 2;
  v.emplace_back("rle8-deltas", s);
  s = Indexed(4, 16);
  s.compression = 2;
  v.emplace_back("rle4", s);
  s = Indexed(4, 16);
  s.compression = 2, s.rleSkipIndex = 3;
  v.emplace_back("rle4-deltas", s);
  s = Indexed(8, 16);
  s.compression = 1;
  // Each RLE8 command kind appears once: a run, an absolute stretch, an end of line, a delta,
  // another run, then the end-of-bitmap mark.
  s.pixelData = RleBuilder(false).Run(4, 1).Absolute({1, 2, 3, 4, 5}).EndOfLine().Delta(2, 1).Run(3, 7).EndOfBitmap().Bytes();
  v.emplace_back("rle8-hand-made", s);
  s = Indexed(4, 16);
  s.compression = 2;
  s.pixelData = RleBuilder(true).Run(5, 0x12).Absolute({1, 2, 3}).EndOfLine().Delta(1, 2).Run(2, 0x34).EndOfBitmap().Bytes();
  v.emplace_back("rle4-hand-made", s);
  s = Direct(24);
  // A size field of 0, which BMP allows for uncompressed pixels.
  s.sizeImage = 0;
  v.emplace_back("24bit-no-size", s);
  s = Indexed(8, 256);
  // 54 is the 14-byte file header plus the 40-byte info header, the place where a file without a
  // colour table would start its pixels.
  s.offBits = 54;
  v.emplace_back("8bit-offset-54", s);
  // OS/2 2.x: short headers, RLE24 and Huffman 1D.
  s = Indexed(8, 256);
  s.headerSize = 16;
  v.emplace_back("os2-16-8bit", s);
  s = Indexed(4, 16);
  s.headerSize = 20, s.compression = 2;
  v.emplace_back("os2-20-rle4", s);
  s = Direct(24);
  s.headerSize = 64, s.compression = 4;
  // Each pixel at a multiple of 3 copies the one at the last multiple of 6. Index 3 takes pixel 0,
  // index 9 takes pixel 6, and so on, so the RLE24 encoder meets repeated colours.
  for (size_t i = 0; i < s.pixels.size(); i += 3) s.pixels[i] = s.pixels[i / 6 * 6];
  v.emplace_back("os2-rle24", s);
  s = Direct(24);
  s.compression = 4;
  s.pixelData = std::vector<uint8_t>{3, 1, 2, 3, 0, 3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 2, 2, 1, 1, 5, 6, 0, 1};
  v.emplace_back("rle24-hand-made", s);
  s = Indexed(1, 2);
  s.headerSize = 64, s.compression = 3;
  v.emplace_back("os2-huffman", s);
  // Alpha: translucent pixels laid over white.
  s = Direct(32);
  s.compression = 6, s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF}, s.alphaMask = 0xFF000000;
  // The alpha i * 29 is kept to 8 bits, so the values wrap: pixel 9 gets 261 - 256 = 5.
  for (int32_t i = 0; i < W * H; ++i) s.alphas.push_back(static_cast<uint8_t>(i * 29));
  v.emplace_back("alpha-bit-fields", s);
  // The same pixels, masks and alphas stay; only the header size changes here, then the
  // compression on the next line.
  s.headerSize = 124;
  v.emplace_back("alpha-bit-fields-v5", s);
  s.compression = 3;
  v.emplace_back("32bit-v5-translucent", s);
  s = Direct(16);
  s.compression = 6, s.masks = {0x0F00, 0x00F0, 0x000F}, s.alphaMask = 0xF000;
  // The alpha again wraps: pixel 7 gets 287 - 256 = 31.
  for (int32_t i = 0; i < W * H; ++i) s.alphas.push_back(static_cast<uint8_t>(i * 41));
  v.emplace_back("16bit-alpha-bit-fields", s);
  s = Direct(24);
  // Four signed 16-bit channels per pixel. Pixel 0 is (0, 8192, -1000, 8192) and pixel 34 is
  // (10200, 1392, 16000, 3400). The last channel is 8192 for the first 20 pixels, then i * 100.
  s.bitCount = 64;
  for (int32_t i = 0; i < W * H; ++i)
    s.wide.push_back({static_cast<int16_t>(i * 300), static_cast<int16_t>(8192 - i * 200), static_cast<int16_t>(i * 500 - 1000),
                      static_cast<int16_t>(i < 20 ? 8192 : i * 100)});
  v.emplace_back("64bit", s);
  // An embedded colour profile.
  s = Direct(24);
  // A 124-byte header that carries the profile from LinearProfile.
  s.headerSize = 124, s.csType = 0x4D424544, s.intent = 4, s.profile = LinearProfile();
  v.emplace_back("v5-profile", s);
  s = Indexed(8, 16);
  s.headerSize = 124, s.compression = 1, s.csType = 0x4D424544, s.intent = 2, s.profile = LinearProfile();
  v.emplace_back("rle8-v5-profile", s);
  // Embedded PNG pictures.
  s = Direct(24);
  // bitCount 0, compression 5, and the encoded PNG as the pixel data.
  s.bitCount = 0, s.compression = 5, s.pixelData = Png(false);
  v.emplace_back("png", s);
  // Keeps every other field and swaps only the pixel data for the translucent PNG.
  s.pixelData = Png(true);
  v.emplace_back("png-translucent", s);
  return v;
}

void Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  picvert::testing::WriteFileBytes(path.string(), bytes);
}

// Encodes a bitmap read from BMP bytes with the current defaults.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bmp) {
  // The bytes go through the same BMP reader as the fuzz target, with the embedded-JPEG hook set.
  // A read error throws, and main catches nothing, so the program ends.
  TMemoryStream in;
  in.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
  in.SetPosition(0);
  TBitmap bitmap;
  bitmap.EmbeddedJpeg = DecodeBmpEmbeddedJpeg;
  bitmap.ReadBmpStream(in);
  TJPEGImage jpeg;
  jpeg.CopyFrom(&bitmap);
  TMemoryStream out;
  jpeg.SaveToStream(out);
  // The stream's bytes, copied from its start up to its size.
  return {out.Memory(), out.Memory() + out.Size()};
}

}  // namespace

// Exits with 2 unless exactly one folder is given. create_directories makes the folder and both
// sub-folders when missing, and throws on failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "bmp");
  std::filesystem::create_directories(root / "jpeg");
  for (const auto& [name, spec] : BmpVariants()) Save(root / "bmp" / (name + ".bmp"), WriteBmp(spec));

  // The JPEG unit is needed from here on by EncodeJpeg; it is finalised at the end.
  InitializeJpegUnit();
  // The global defaults are saved so that each variant changes only grayscale, progressive and
  // quality on top of them.
  const TJPEGDefaults saved = JPEGDefaults;
  struct JpegVariant {
    const char* name;
    bool grayscale, progressive;
    uint8_t quality;
  };
  for (const JpegVariant& j : {JpegVariant{"colour", false, false, 90}, JpegVariant{"grey", true, false, 75},
                               JpegVariant{"progressive", false, true, 90}, JpegVariant{"low-quality", false, false, 10}}) {
    JPEGDefaults.Grayscale = j.grayscale;
    JPEGDefaults.ProgressiveEncoding = j.progressive;
    JPEGDefaults.CompressionQuality = j.quality;
    Save(root / "jpeg" / (std::string(j.name) + ".jpg"), EncodeJpeg(WriteBmp(Direct(24))));
    // Restored inside the loop, so one variant's settings never reach the next.
    JPEGDefaults = saved;
  }
  JPEGDefaults = saved;
  // Encoded with the restored defaults, from an 8-bit indexed picture rather than the 24-bit
  // gradient.
  Save(root / "jpeg" / "from-8bit.jpg", EncodeJpeg(WriteBmp(Indexed(8, 256))));
  // A BMP file that embeds a JPEG picture.
  BmpSpec embedded = Direct(24);
  // bitCount 0 and compression 4, with a JPEG stream as the pixel data. It needs the JPEG unit, so
  // it comes before FinalizeJpegUnit.
  embedded.bitCount = 0, embedded.compression = 4, embedded.pixelData = EncodeJpeg(WriteBmp(Direct(24)));
  Save(root / "bmp" / "jpeg-embedded.bmp", WriteBmp(embedded));
  FinalizeJpegUnit();
  return 0;
}
