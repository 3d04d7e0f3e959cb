// Writes a folder holding one BMP file of every variant the reader accepts,
// for the end-to-end run and for comparing the window's output with the
// headless program's.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using picvert::testing::BmpSpec;

namespace {

// A small picture with colour in both directions, so row order and channel order show.
std::vector<uint32_t> Colours(int32_t w, int32_t h) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      out.push_back(uint32_t(x * 255 / (w - 1)) << 16 | uint32_t(y * 255 / (h - 1)) << 8 | uint32_t((x + y) * 4 & 255));
  return out;
}

std::vector<uint32_t> Indices(int32_t w, int32_t h, uint32_t count) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(uint32_t(x / 4 + y / 4) % count);
  return out;
}

std::vector<uint32_t> Table(uint32_t count) {
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < count; ++i) t.push_back((i * 97 & 255) << 16 | (i * 53 & 255) << 8 | (255 - i * 31 % 256));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fixture-folder FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const int32_t w = 37, h = 23;
  auto write = [&](const std::string& name, const BmpSpec& s) {
    picvert::testing::WriteFileBytes((dir / name).string(), picvert::testing::WriteBmp(s));
  };
  // Indexed bit counts get a full table of their own; the others direct colours.
  auto spec = [&](uint16_t bits, uint32_t compression = 0, uint32_t header = 40) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.compression = compression;
    s.headerSize = header;
    if (bits <= 8) {
      s.colors = Table(1u << bits);
      s.pixels = Indices(w, h, 1u << bits);
    } else {
      s.pixels = Colours(w, h);
    }
    return s;
  };

  write("indexed-1bit.bmp", spec(1));
  write("indexed-2bit.bmp", spec(2));
  write("indexed-4bit.bmp", spec(4));
  write("indexed-8bit.bmp", spec(8));
  write("core-8bit.bmp", spec(8, 0, 12));
  write("rle8.bmp", spec(8, 1));
  write("rle4.bmp", spec(4, 2));
  write("direct-24bit.bmp", spec(24));
  write("direct-32bit.bmp", spec(32));
  write("direct-16bit-555.bmp", spec(16));
  BmpSpec s565 = spec(16, 3);
  s565.masks = {0xF800, 0x07E0, 0x001F};
  write("bitfields-16bit-565.bmp", s565);
  BmpSpec s32 = spec(32, 3, 108);
  s32.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  write("bitfields-32bit-v4.bmp", s32);
  BmpSpec s16v5 = spec(16, 3, 124);
  s16v5.masks = {0x7C00, 0x03E0, 0x001F};
  write("bitfields-16bit-v5.bmp", s16v5);
  BmpSpec top = spec(24);
  top.height = -h;
  write("TOPDOWN-24BIT.BMP", top);
  BmpSpec row = spec(24);
  row.height = 1;
  row.pixels.resize(static_cast<size_t>(w));
  write("one-row.bmp", row);
  return 0;
}
