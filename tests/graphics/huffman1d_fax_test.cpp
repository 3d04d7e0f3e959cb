// Huffman 1D pictures whose data a fax encoder that is not ours wrote: rows
// that follow each other bit by bit, each after an end-of-line code (with or
// without fill to a byte before it), the end-of-page codes, and the
// byte-aligned form without end-of-line codes. Each picture must read as that
// codec's own decoder reads the same strip.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/exceptions.h"
#include "tests/graphics/bmp_test_support.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

using Rows = std::vector<std::vector<bool>>;  // true: black; first row first

struct FaxForm {
  std::string name;
  uint16_t compression;
  uint32_t group3Options;
  bool endOfPage;  // the six end-of-line codes after the last row
};

const FaxForm kForms[] = {
    {"end-of-line codes", COMPRESSION_CCITTFAX3, 0, false},
    {"end-of-line codes after fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, false},
    {"end-of-line codes and end of page", COMPRESSION_CCITTFAX3, 0, true},
    {"end-of-line codes after fill and end of page", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, true},
    {"byte-aligned rows", COMPRESSION_CCITTRLE, 0, false},
};

// The strip the codec writes for the rows, and the rows its decoder reads back from it.
struct FaxStrip {
  std::vector<uint8_t> data;
  Rows decoded;
};

class QuietCodec {
public:
  QuietCodec() : errors_(TIFFSetErrorHandler(nullptr)), warnings_(TIFFSetWarningHandler(nullptr)) {}
  ~QuietCodec() {
    TIFFSetErrorHandler(errors_);
    TIFFSetWarningHandler(warnings_);
  }

private:
  TIFFErrorHandler errors_, warnings_;
};

struct TiffFile {
  TIFF* handle;
  ~TiffFile() {
    if (handle != nullptr) TIFFClose(handle);
  }
};

void WriteFax(const std::string& path, const FaxForm& form, const Rows& rows) {
  const auto width = static_cast<uint32_t>(rows.front().size());
  TiffFile file{TIFFOpen(path.c_str(), "w")};
  ASSERT_NE(file.handle, nullptr);
  TIFF* t = file.handle;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.size()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // a set bit is black
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows.size()));
  TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
  if (form.compression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, form.group3Options);
    TIFFSetField(t, TIFFTAG_FAXMODE, form.endOfPage ? FAXMODE_CLASSIC : FAXMODE_NORTC);
  }
  std::vector<uint8_t> packed((width + 7) / 8);
  for (size_t y = 0; y < rows.size(); ++y) {
    std::fill(packed.begin(), packed.end(), uint8_t{0});
    for (uint32_t x = 0; x < width; ++x)
      if (rows[y][x]) packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    ASSERT_EQ(TIFFWriteScanline(t, packed.data(), static_cast<uint32_t>(y), 0), 1);
  }
}

FaxStrip ReadFax(const std::string& path, size_t width, size_t height) {
  FaxStrip strip;
  TiffFile file{TIFFOpen(path.c_str(), "r")};
  if (file.handle == nullptr) return strip;
  TIFF* t = file.handle;
  const tmsize_t size = TIFFRawStripSize(t, 0);
  if (size <= 0) return strip;
  strip.data.resize(static_cast<size_t>(size));
  if (TIFFReadRawStrip(t, 0, strip.data.data(), size) != size) return strip;
  std::vector<uint8_t> packed(static_cast<size_t>(TIFFScanlineSize(t)));
  for (size_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(t, packed.data(), static_cast<uint32_t>(y), 0) != 1) return strip;
    std::vector<bool> row(width);
    for (size_t x = 0; x < width; ++x) row[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
    strip.decoded.push_back(std::move(row));
  }
  return strip;
}

FaxStrip EncodeFax(const FaxForm& form, const Rows& rows) {
  QuietCodec quiet;
  TempDir dir;
  const std::string path = dir.File("page.tif");
  WriteFax(path, form, rows);
  return ReadFax(path, rows.front().size(), rows.size());
}

// Rows of every kind of run: one colour throughout, single pixels, runs of
// make-up lengths (64, 1728, past 1792 and past 2560 where the width allows),
// a run ending on the last pixel, and runs of assorted lengths.
Rows Page(size_t width) {
  Rows rows;
  auto row = [&](auto black) {
    std::vector<bool> r(width);
    for (size_t x = 0; x < width; ++x) r[x] = black(x);
    rows.push_back(std::move(r));
  };
  row([](size_t) { return false; });
  row([](size_t) { return true; });
  row([](size_t x) { return x % 2 == 1; });
  row([&](size_t x) { return x >= width / 3; });
  for (size_t run : {size_t{64}, size_t{1728}, size_t{1800}, size_t{2600}}) {
    if (run > width) continue;
    row([&](size_t x) { return x >= (width - run) / 2 && x < (width - run) / 2 + run; });  // black
    row([&](size_t x) { return x < width - run; });                                        // white to the end
  }
  uint32_t state = 12345;
  size_t left = 0;
  bool black = false;
  row([&](size_t) {
    if (left == 0) {
      state = state * 1103515245u + 12345u;
      left = 1 + (state >> 16) % 150;
      black = !black;
    }
    --left;
    return black;
  });
  return rows;
}

// The file: the strip as OS/2 2.x Huffman 1D data, first row at the bottom,
// `height` rows (more than the strip's rows leaves some unreached).
std::vector<uint8_t> HuffmanFile(size_t width, size_t height, const std::vector<uint8_t>& data,
                                 const std::vector<uint32_t>& table) {
  BmpSpec s;
  s.width = static_cast<int32_t>(width);
  s.height = static_cast<int32_t>(height);
  s.bitCount = 1;
  s.compression = BCA_HUFFMAN1D;
  s.headerSize = 64;
  s.colors = table;
  s.pixelData = data;
  return WriteBmp(s);
}

uint32_t Brightness(uint32_t c) { return (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF); }

// What the bitmap must show, top row first: the codec's rows from the bottom
// up in the table's colours (the brighter of the two is white), and black
// above the rows it holds.
std::vector<uint32_t> Expected(const Rows& decoded, size_t height, const std::vector<uint32_t>& table) {
  const bool oneIsWhite = Brightness(table[1]) > Brightness(table[0]);
  const uint32_t white = table[oneIsWhite ? 1 : 0], black = table[oneIsWhite ? 0 : 1];
  std::vector<uint32_t> out;
  for (size_t top = 0; top < height; ++top) {
    const size_t row = height - 1 - top;
    for (size_t x = 0; x < decoded.front().size(); ++x)
      out.push_back(row < decoded.size() ? (decoded[row][x] ? black : white) : 0x000000);
  }
  return out;
}

TEST(Huffman1DFax, ReadsWhatTheFaxCodecReads) {
  const std::vector<uint32_t> tables[] = {{0x000000, 0xFFFFFF}, {0xFFFFFF, 0x000000}, {0xF0E0D0, 0x102030}};
  for (const FaxForm& form : kForms) {
    for (size_t width : {1u, 13u, 203u, 1731u, 2650u}) {
      SCOPED_TRACE(form.name + ", " + std::to_string(width) + " wide");
      const Rows rows = Page(width);
      const FaxStrip strip = EncodeFax(form, rows);
      ASSERT_FALSE(strip.data.empty());
      ASSERT_EQ(strip.decoded, rows) << "the codec reads back another picture";
      for (const auto& table : tables) {
        TBitmap bitmap;
        ASSERT_NO_THROW(LoadBytes(bitmap, HuffmanFile(width, rows.size(), strip.data, table)));
        EXPECT_EQ(PictureOf(bitmap), Expected(strip.decoded, rows.size(), table));
      }
    }
  }
}

TEST(Huffman1DFax, APageThatEndsEarlyLeavesTheRestBlack) {
  // A picture taller than the page: its rows past the strip are not reached,
  // whether the data just stop or end with the end-of-page codes.
  for (const FaxForm& form : kForms) {
    SCOPED_TRACE(form.name);
    const Rows rows = Page(45);
    const FaxStrip strip = EncodeFax(form, rows);
    ASSERT_EQ(strip.decoded, rows);
    const std::vector<uint32_t> table = {0x000000, 0xFFFFFF};
    TBitmap bitmap;
    ASSERT_NO_THROW(LoadBytes(bitmap, HuffmanFile(45, rows.size() + 3, strip.data, table)));
    EXPECT_EQ(PictureOf(bitmap), Expected(strip.decoded, rows.size() + 3, table));
  }
}

TEST(Huffman1DFax, DamagedStripsAreRefusedOrReadLeniently) {
  const Rows rows = Page(203);
  const FaxStrip strip = EncodeFax(kForms[1], rows);
  ASSERT_EQ(strip.decoded, rows);
  const std::vector<uint32_t> table = {0x000000, 0xFFFFFF};
  // Cut anywhere: the rows read up to the cut, and no error.
  for (size_t cut = 0; cut < strip.data.size(); cut += 3) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> data(strip.data.begin(), strip.data.begin() + static_cast<std::ptrdiff_t>(cut));
    TBitmap bitmap;
    EXPECT_NO_THROW(LoadBytes(bitmap, HuffmanFile(203, rows.size(), data, table)));
  }
  // The fill ends the first end-of-line code on a byte: eight zero bits and
  // a one in place of the first row's first code are in neither table.
  std::vector<uint8_t> data = strip.data;
  data[2] = 0x00;
  data[3] = 0x80;
  TBitmap bitmap;
  try {
    LoadBytes(bitmap, HuffmanFile(203, rows.size(), data, table));
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
  }
}

}  // namespace
