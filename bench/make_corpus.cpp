// Writes the benchmark corpus: a 12-megapixel picture in seven BMP variants, a
// folder of 500 small 24-bit files, 40 photo-sized ones, 3000 tiny ones and
// two of 100 megapixels.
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

  // The indexed picture's own colours as a 24-bit file: what the 8-bit and
  // run-length files compare with.
  BmpSpec indexed24 = s;
  const auto palette = bench::IndexedPalette();
  for (size_t i = 0; i < indices.size(); ++i) indexed24.pixels[i] = palette[indices[i]];
  Write(root / "large-indexed-24bit", "photo.bmp", indexed24);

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

  // Photo-sized files for the parallel run: 40 of 3 megapixels.
  for (int i = 0; i < 40; ++i) {
    BmpSpec photo;
    photo.width = 2000;
    photo.height = 1500;
    photo.pixels = bench::PhotoLikePicture(2000, 1500, static_cast<uint32_t>(1000 + i));
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.bmp", i);
    std::filesystem::create_directories(root / "photos-40x3mp");
    picvert::testing::WriteFileBytes((root / "photos-40x3mp" / name).string(), picvert::testing::WriteBmp(photo));
  }
  std::printf("%s (40 files)\n", (root / "photos-40x3mp").c_str());

  // Many tiny files, where what the window does per file shows.
  for (int i = 0; i < 3000; ++i) {
    BmpSpec tiny;
    tiny.width = 48;
    tiny.height = 32;
    tiny.pixels = bench::PhotoLikePicture(48, 32, static_cast<uint32_t>(5000 + i));
    char name[32];
    std::snprintf(name, sizeof name, "tiny-%04d.bmp", i);
    std::filesystem::create_directories(root / "tiny-3000");
    picvert::testing::WriteFileBytes((root / "tiny-3000" / name).string(), picvert::testing::WriteBmp(tiny));
  }
  std::printf("%s (3000 files)\n", (root / "tiny-3000").c_str());

  // Pictures whose compression alone takes longer than a window may stay silent.
  for (int i = 0; i < 2; ++i) {
    BmpSpec huge;
    huge.width = 10000;
    huge.height = 10000;
    huge.pixels = bench::PhotoLikePicture(10000, 10000, static_cast<uint32_t>(9000 + i));
    char name[32];
    std::snprintf(name, sizeof name, "huge-%d.bmp", i);
    Write(root / "huge-100mp", name, huge);
  }
  return 0;
}
