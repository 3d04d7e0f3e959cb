// fuzz-seeds DIR: writes the starting corpora, DIR/bmp (one small file per BMP
// variant the reader knows) and DIR/jpeg (a few small pictures encoded by us).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/streams.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::RleBuilder;
using picvert::testing::WriteBmp;

namespace {

constexpr int32_t W = 7, H = 5;  // odd sizes, so every row needs padding

std::vector<uint32_t> Indices(uint32_t count) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < W * H; ++i) out.push_back(static_cast<uint32_t>(i / 3) % count);
  return out;
}

std::vector<uint32_t> Colors(uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back((i * 0x3B5F17u) & 0xFFFFFF);
  return out;
}

std::vector<uint32_t> Gradient() {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) out.push_back(static_cast<uint32_t>(x * 36) << 16 | static_cast<uint32_t>(y * 60) << 8 | 0x40);
  return out;
}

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

std::vector<std::pair<std::string, BmpSpec>> BmpVariants() {
  std::vector<std::pair<std::string, BmpSpec>> v;
  v.emplace_back("1bit", Indexed(1, 2));
  v.emplace_back("2bit", Indexed(2, 4));
  v.emplace_back("4bit", Indexed(4, 16));
  v.emplace_back("8bit", Indexed(8, 256));
  v.emplace_back("8bit-short-table", Indexed(8, 20));
  v.emplace_back("16bit", Direct(16));
  v.emplace_back("24bit", Direct(24));
  v.emplace_back("32bit", Direct(32));
  auto s = Direct(16);
  s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
  v.emplace_back("16bit-565", s);
  s = Direct(32);
  s.compression = 3, s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  v.emplace_back("32bit-masks", s);
  s = Direct(32);
  s.compression = 3, s.headerSize = 108, s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
  v.emplace_back("32bit-v4-masks", s);
  s = Direct(24);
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
  s.pixelData = RleBuilder(false).Run(4, 1).Absolute({1, 2, 3, 4, 5}).EndOfLine().Delta(2, 1).Run(3, 7).EndOfBitmap().Bytes();
  v.emplace_back("rle8-hand-made", s);
  s = Indexed(4, 16);
  s.compression = 2;
  s.pixelData = RleBuilder(true).Run(5, 0x12).Absolute({1, 2, 3}).EndOfLine().Delta(1, 2).Run(2, 0x34).EndOfBitmap().Bytes();
  v.emplace_back("rle4-hand-made", s);
  s = Direct(24);
  s.sizeImage = 0;
  v.emplace_back("24bit-no-size", s);
  return v;
}

void Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  picvert::testing::WriteFileBytes(path.string(), bytes);
}

// Encodes a bitmap read from BMP bytes with the current defaults.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bmp) {
  TMemoryStream in;
  in.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
  in.SetPosition(0);
  TBitmap bitmap;
  bitmap.ReadBmpStream(in);
  TJPEGImage jpeg;
  jpeg.CopyFrom(&bitmap);
  TMemoryStream out;
  jpeg.SaveToStream(out);
  return {out.Memory(), out.Memory() + out.Size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "bmp");
  std::filesystem::create_directories(root / "jpeg");
  for (const auto& [name, spec] : BmpVariants()) Save(root / "bmp" / (name + ".bmp"), WriteBmp(spec));

  InitializeJpegUnit();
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
    JPEGDefaults = saved;
  }
  JPEGDefaults = saved;
  Save(root / "jpeg" / "from-8bit.jpg", EncodeJpeg(WriteBmp(Indexed(8, 256))));
  FinalizeJpegUnit();
  return 0;
}
