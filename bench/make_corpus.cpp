// Writes the benchmark corpus: a 12-megapixel picture in six BMP variants, and
// a folder of 500 small 24-bit files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/corpus.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;

namespace {
void Write(const std::filesystem::path& folder, const std::string& name, const BmpSpec& spec) {
  std::filesystem::create_directories(folder);
  picvert::testing::WriteFileBytes((folder / name).string(), picvert::testing::WriteBmp(spec));
  std::printf("%s\n", (folder / name).c_str());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-corpus FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int32_t w = 4000, h = 3000;
  const auto picture = bench::PhotoLikePicture(w, h, 1);
  const auto indices = bench::ToIndices(picture);

  BmpSpec s;
  s.width = w;
  s.height = h;
  s.pixels = picture;
  s.bitCount = 24;
  Write(root / "large-24bit", "photo.bmp", s);

  BmpSpec top = s;
  top.height = -h;
  Write(root / "large-24bit-topdown", "photo.bmp", top);

  BmpSpec b32 = s;
  b32.bitCount = 32;
  Write(root / "large-32bit", "photo.bmp", b32);

  BmpSpec b16 = s;
  b16.bitCount = 16;
  b16.compression = 3;
  b16.masks = {0xF800, 0x07E0, 0x001F};
  Write(root / "large-16bit-565", "photo.bmp", b16);

  BmpSpec b8;
  b8.width = w;
  b8.height = h;
  b8.bitCount = 8;
  b8.colors = bench::IndexedPalette();
  b8.pixels = indices;
  Write(root / "large-8bit", "photo.bmp", b8);

  BmpSpec rle = b8;
  rle.compression = 1;
  Write(root / "large-rle8", "photo.bmp", rle);

  for (int i = 0; i < 500; ++i) {
    BmpSpec small;
    small.width = 320;
    small.height = 240;
    small.pixels = bench::PhotoLikePicture(320, 240, static_cast<uint32_t>(i + 2));
    char name[32];
    std::snprintf(name, sizeof name, "small-%03d.bmp", i);
    std::filesystem::create_directories(root / "small-folder");
    picvert::testing::WriteFileBytes((root / "small-folder" / name).string(), picvert::testing::WriteBmp(small));
  }
  std::printf("%s (500 files)\n", (root / "small-folder").c_str());
  return 0;
}
