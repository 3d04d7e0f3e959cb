/*
 * Generates a folder of malformed BMP files by building well-formed specs, serialising them with
 * WriteBmp and then damaging them: header fields patched to edge values, stated colour counts that
 * disagree with the table, hand-built run-length data, files cut at each byte, small files
 * claiming huge pictures, and Huffman data that cannot be decoded. Every generator writes through
 * the one Writer, which puts all files in a single folder and adds the "bad-" prefix to those a
 * reader must reject. HostileFileMustFail reads only that prefix back. WriteHostileFolder makes
 * the folder and then runs the generators in turn; no generator uses another's output.
 */
#include "tests/support/hostile_folder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

namespace picvert::testing {

namespace {

// These are the BMP biCompression codes for 8-bit run-length, 4-bit run-length and bit-field data.
// The Huffman files below reuse 3 under a 64-byte header.
constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3;

// Where the fields sit in a file with an info header (and, for bc*, a core header).
struct Field {
  const char* name;
  // This is the byte offset from the start of the file. The 14-byte file header comes first, so
  // the fields of the info header start at 14.
  size_t offset;
  // This is the width of the field in bytes, 2 or 4. Patch writes that many low bytes of the
  // value.
  int bytes;
  bool mustFail;  // no value but the true one can be read
};
// Each base file gets every one of these fields patched to each edge value. Only biSize carries
// mustFail, so only its variants are written with the "bad-" prefix.
constexpr Field kInfoFields[] = {
    {"bfSize", 2, 4, false},      {"bfOffBits", 10, 4, false},  {"biSize", 14, 4, true},
    {"biWidth", 18, 4, false},    {"biHeight", 22, 4, false},   {"biSizeImage", 34, 4, false},
    {"biClrUsed", 46, 4, false},  {"biBitCount", 28, 2, false}, {"biCompression", 30, 4, false},
};
// These 16-bit fields take only the low two bytes of an edge value. Both 0 and 0x80000000 write
// 0000, and both 0x7FFFFFFF and 0xFFFFFFFF write FFFF. The names use v & 0xFFFF, so each pair
// gives one name, and the second write replaces the first with the same bytes.
constexpr Field kCoreFields[] = {{"bcWidth", 18, 2, false}, {"bcHeight", 20, 2, false}};

// 0, -1 (also 2^32 - 1), 2^31 - 1, and -2^31, whose negation overflows.
constexpr uint32_t kEdgeValues[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};

// Writes the value little-endian, low byte first. For example, 0x12345678 with bytes 2 writes 78
// then 56. file.at throws std::out_of_range if the field runs past the end of the file.
void Patch(std::vector<uint8_t>& file, size_t offset, int bytes, uint32_t value) {
  for (int i = 0; i < bytes; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Builds count colours as 0xRRGGBB, each being i times a fixed multiplier kept to 24 bits. A count
// of 0 gives an empty table.
std::vector<uint32_t> Palette(uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back((i * 0x2F4B19u) & 0xFFFFFF);
  return out;
}

// Produces width*height indices in row order, cycling from 0 to count-1. For example, 5x3 with
// count 2 gives 0,1,0,1,... over 15 entries.
std::vector<uint32_t> Indices(int32_t width, int32_t height, uint32_t count) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < width * height; ++i) out.push_back(static_cast<uint32_t>(i) % count);
  return out;
}

BmpSpec Indexed(uint16_t bits, uint32_t compression = 0, int32_t width = 5, int32_t height = 3) {
  BmpSpec s;
  s.width = width, s.height = height, s.bitCount = bits, s.compression = compression;
  // Bit counts below 4 get a full table (1 bit gives 2 entries, 2 bits give 4). Anything else gets
  // 16 entries, so 8-bit bases hold only 16 colours.
  const uint32_t count = bits < 4 ? 1u << bits : 16;
  s.colors = Palette(count);
  s.pixels = Indices(width, height, count);
  return s;
}

// Makes an uncompressed spec with no colour table. Pixel i is i*0x102030 kept to 24 bits, so pixel
// 2 is 0x204060.
BmpSpec Direct(uint16_t bits, int32_t width = 5, int32_t height = 3) {
  BmpSpec s;
  s.width = width, s.height = height, s.bitCount = bits;
  for (int32_t i = 0; i < width * height; ++i) s.pixels.push_back(static_cast<uint32_t>(i) * 0x102030u & 0xFFFFFF);
  return s;
}

// Put appends ".bmp", and puts "bad-" before the name when mustFail is set. That prefix is the
// only record of which files must fail.
class Writer {
public:
  explicit Writer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void Put(const std::string& name, const std::vector<uint8_t>& bytes, bool mustFail = false) {
    WriteFileBytes((dir_ / ((mustFail ? "bad-" : "") + name + ".bmp")).string(), bytes);
  }

private:
  std::filesystem::path dir_;
};

// Formats the value as eight upper-case hex digits, zero-padded, so 255 becomes "000000FF". The
// 16-byte buffer holds the eight digits and the terminator.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Info-header files number six bases times nine fields times four values, 216 writes in all. The
// core-header part then patches the 12-byte header's width and height in three more bases.
void EdgeFields(Writer& out) {
  BmpSpec masks = Direct(16);
  masks.compression = kBitFields, masks.masks = {0xF800, 0x07E0, 0x001F};
  const std::pair<const char*, BmpSpec> bases[] = {
      {"24bit", Direct(24)},          {"8bit", Indexed(8)},         {"rle8", Indexed(8, kRle8)},
      {"rle4", Indexed(4, kRle4)},    {"16bit-masks", masks},       {"1bit", Indexed(1)},
  };
  for (const auto& [base, spec] : bases) {
    const std::vector<uint8_t> file = WriteBmp(spec);
    for (const Field& f : kInfoFields) {
      for (uint32_t v : kEdgeValues) {
        // Each variant starts from a fresh copy of the unpatched file, so it differs in exactly
        // one field.
        std::vector<uint8_t> bytes = file;
        Patch(bytes, f.offset, f.bytes, v);
        out.Put(std::string(base) + "-" + f.name + "-" + Hex(v), bytes, f.mustFail);
      }
    }
  }
  // The spec is taken by value, so setting headerSize changes only this copy. The 4000x1 base is
  // told apart from the two 5x3 ones by the width placed in its name.
  for (BmpSpec spec : {Indexed(8), Direct(24), Indexed(4, 0, 4000, 1)}) {
    spec.headerSize = 12;
    const std::vector<uint8_t> file = WriteBmp(spec);
    for (const Field& f : kCoreFields) {
      for (uint32_t v : kEdgeValues) {
        std::vector<uint8_t> bytes = file;
        Patch(bytes, f.offset, f.bytes, v);
        out.Put("core" + std::to_string(spec.bitCount) + "-" + std::to_string(spec.width) + "-" + f.name + "-" +
                    Hex(v & 0xFFFF),
                bytes);
      }
    }
  }
}

// None of these files is marked bad. Each count is tried with the table the base already has (2 or
// 16 entries, or none for 24-bit) and, up to 4096, with a table as long as the stated count.
void ColorCounts(Writer& out) {
  // Stated counts past 256 with a table of that many entries, with none, and negative ones.
  for (uint32_t count : {257u, 300u, 4096u, 65536u, 0x80000000u, 0xFFFFFFFBu, 0xFFFFFFFFu}) {
    for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}, uint16_t{24}}) {
      BmpSpec s = bits == 24 ? Direct(24) : Indexed(bits);
      s.clrUsed = count;
      out.Put("colors-" + std::to_string(bits) + "bit-" + Hex(count) + "-short-table", WriteBmp(s));
      // Counts past 4096 get only the short-table file, so 65536 and the negative counts are never
      // written with a full table.
      if (count <= 4096) {
        s.colors = Palette(count);
        out.Put("colors-" + std::to_string(bits) + "bit-" + Hex(count) + "-full-table", WriteBmp(s));
      }
    }
  }
  // Indices past a short table.
  BmpSpec s = Indexed(8);
  // The 8-bit base cycles its indices through 0 to 15, so indices 2 to 15 point past this 2-entry
  // table.
  s.colors = Palette(2);
  out.Put("colors-8bit-indices-past-table", WriteBmp(s));
}

void RleEdges(Writer& out) {
  for (bool rle4 : {false, true}) {
    const std::string kind = rle4 ? "rle4-" : "rle8-";
    // Each call returns a fresh builder, so no two cases share bytes.
    auto rle = [&] { return RleBuilder(rle4); };
    // These 200 pixels are far more than the five pixels of a row, for absolute runs that overflow
    // it.
    const std::vector<uint8_t> many(200, 1);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"run-past-row", rle().Run(255, 1).EndOfBitmap().Bytes()},
        {"runs-past-top", [&] {
           RleBuilder b = rle();
           for (int i = 0; i < 40; ++i) b.Run(255, 2);
           return b.EndOfBitmap().Bytes();
         }()},
        {"absolute-past-row", rle().Absolute(many).EndOfBitmap().Bytes()},
        {"absolute-cut", rle().Raw({0, 200, 1, 2, 3}).Bytes()},
        {"delta-past-right", rle().Delta(255, 0).Run(3, 1).EndOfBitmap().Bytes()},
        {"delta-past-top", rle().Delta(0, 255).Run(3, 1).EndOfBitmap().Bytes()},
        {"delta-both", rle().Run(2, 1).Delta(255, 255).Delta(255, 255).Run(3, 1).Bytes()},
        {"delta-cut", rle().Raw({0, 2, 5}).Bytes()},
        {"end-of-lines-past-top", [&] {
           RleBuilder b = rle();
           for (int i = 0; i < 10; ++i) b.EndOfLine();
           return b.Run(4, 1).Absolute({1, 2, 3}).EndOfBitmap().Bytes();
         }()},
        {"no-end-code", rle().Run(3, 1).EndOfLine().Run(2, 1).Bytes()},
        {"only-end-code", rle().EndOfBitmap().Bytes()},
        {"escape-at-end", rle().Run(3, 1).Raw({0}).Bytes()},
        {"count-at-end", rle().Run(3, 1).Raw({7}).Bytes()},
        {"data-after-end", rle().Run(3, 1).EndOfBitmap().Run(255, 1).Absolute(many).Bytes()},
        {"zero-runs", rle().Raw({0, 5, 0, 5, 0, 5}).Run(0, 1).EndOfBitmap().Bytes()},
        {"indices-past-table", rle().Run(5, 0xEE).Absolute({250, 251, 252}).EndOfBitmap().Bytes()},
        {"empty", {}},
    };
    // Every case puts its bytes in pixelData over a 5x3 indexed spec with a 4-entry table. Index
    // 0xEE and indices 250 to 252 in indices-past-table therefore lie outside the table.
    for (const auto& [name, data] : cases) {
      BmpSpec s = Indexed(rle4 ? 4 : 8, rle4 ? kRle4 : kRle8);
      s.colors = Palette(4);
      s.pixelData = data;
      out.Put(kind + name, WriteBmp(s));
      // The same data with a stated size too large, and with none at all.
      s.sizeImage = 0x7FFFFFFF;
      out.Put(kind + name + "-size-huge", WriteBmp(s));
      s.sizeImage = 0;
      out.Put(kind + name + "-size-unstated", WriteBmp(s));
    }
    // Run-length data with the wrong bit count, upside down, and one row or column wide.
    for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}, uint16_t{24}, uint16_t{32}}) {
      BmpSpec s = Indexed(rle4 ? 4 : 8, rle4 ? kRle4 : kRle8);
      std::vector<uint8_t> file = WriteBmp(s);
      // This overwrites biBitCount at offset 28 but leaves the RLE compression in place. The list
      // includes the matching count, 8 for rle8 and 4 for rle4.
      Patch(file, 28, 2, bits);
      out.Put(kind + "bitcount-" + std::to_string(bits), file);
    }
    BmpSpec s = Indexed(rle4 ? 4 : 8, rle4 ? kRle4 : kRle8);
    s.pixelData = RleBuilder(rle4).Run(5, 1).EndOfLine().Run(5, 2).EndOfBitmap().Bytes();
    // A negative height asks for top-down rows under run-length data.
    s.height = -3;
    out.Put(kind + "top-down", WriteBmp(s));
    // These give one-column and one-row pictures, 1x40 and 40x1.
    for (auto [w, h] : {std::pair{1, 40}, std::pair{40, 1}}) {
      BmpSpec t = Indexed(rle4 ? 4 : 8, rle4 ? kRle4 : kRle8, w, h);
      t.rleSkipIndex = 3;
      out.Put(kind + std::to_string(w) + "x" + std::to_string(h), WriteBmp(t));
    }
  }
}

// Writes every prefix of two small files, from 0 bytes up to one byte short of the whole file.
// Prefixes shorter than needed are marked bad; the rest may either convert or fail.
void Cuts(Writer& out) {
  const std::pair<const char*, BmpSpec> smalls[] = {{"24bit", Direct(24, 3, 2)}, {"rle8", Indexed(8, kRle8, 4, 2)}};
  for (const auto& [kind, spec] : smalls) {
    BmpSpec s = spec;
    // The run-length base gets a 4-entry table with indices modulo 4 in place of the 16 entries
    // from Indexed.
    if (s.compression == kRle8) s.colors = Palette(4), s.pixels = Indices(s.width, s.height, 4);
    const std::vector<uint8_t> file = WriteBmp(s);
    // Without the whole header and table there is nothing to read, nor without
    // the first row of uncompressed pixels.
    const size_t firstRow = s.compression == kRle8 ? 0 : (static_cast<size_t>(s.width) * s.bitCount + 7) / 8;
    const size_t needed = PixelDataOffset(s) + firstRow;
    for (size_t cut = 0; cut < file.size(); ++cut) {
      char name[48];
      // The cut length is zero-padded to three digits, as in cut-24bit-007.
      std::snprintf(name, sizeof name, "cut-%s-%03zu", kind, cut);
      out.Put(name, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), cut < needed);
    }
  }
}

void HugeClaim(Writer& out) {
  // 60 bytes that claim 30000 x 30000 pixels of 24 bits (2.7 GB).
  BmpSpec s;
  s.width = 30000, s.height = 30000, s.bitCount = 24;
  // Six bytes are far short of one 90000-byte row (30000 pixels times 3 bytes).
  s.pixelData = std::vector<uint8_t>(6, 0x80);
  s.sizeImage = 0;
  const std::vector<uint8_t> file = WriteBmp(s);
  out.Put("claims-30000x30000-in-60-bytes", file, true);
  // The same claim read top-down and with a stated size that fits the file.
  BmpSpec t = s;
  t.height = -30000;
  out.Put("claims-30000x30000-top-down", WriteBmp(t), true);
  s.sizeImage = 6;
  out.Put("claims-30000x30000-stated-6", WriteBmp(s), true);
  // Indexed claims of the same size would fit a pixel store (900 MB, 112 MB),
  // but hold no whole row either.
  for (uint16_t bits : {uint16_t{8}, uint16_t{1}}) {
    // u copies s after sizeImage became 6, so the size is reset to 0 here. A 1-bit row of 30000
    // pixels is 3750 bytes, while only two bytes are supplied.
    BmpSpec u = s;
    u.bitCount = bits, u.colors = {0x102030}, u.clrUsed = 1, u.sizeImage = 0;
    u.pixelData = std::vector<uint8_t>(2, 0);
    out.Put("claims-30000x30000-" + std::to_string(bits) + "bit-in-60-bytes", WriteBmp(u), true);
  }
}

void HuffmanFaults(Writer& out) {
  // 4 x 2 pixels of OS/2 Huffman 1D: a code in neither table and a row that
  // its runs overfill are no picture; data that stop early are.
  const std::pair<const char*, std::vector<uint8_t>> faults[] = {
      {"no-code", {0x00, 0x80, 0x00}}, {"overfilled-row", {0x78}}, {"ends-early", {0x70}}};
  for (const auto& [name, data] : faults) {
    BmpSpec s;
    // With a 64-byte header, a bit count of 1 and compression 3, the data is read as Huffman 1D;
    // the header's own comment fixes that meaning.
    s.width = 4, s.height = 2, s.bitCount = 1, s.compression = kBitFields, s.headerSize = 64;
    s.colors = {0x000000, 0xFFFFFF};
    s.pixelData = data;
    // Only "ends-early" is left without the bad prefix.
    out.Put(std::string("huffman-") + name, WriteBmp(s), std::string(name) != "ends-early");
  }
}

}  // namespace

void WriteHostileFolder(const std::string& dir) {
  // An existing folder is kept. Files with matching names are replaced, because WriteFileBytes
  // truncates, while other files stay.
  std::filesystem::create_directories(dir);
  Writer out(dir);
  EdgeFields(out);
  ColorCounts(out);
  RleEdges(out);
  Cuts(out);
  HugeClaim(out);
  HuffmanFaults(out);
}

// This checks only whether the name starts with "bad-", so it needs the bare file name.
// "bad-x.bmp" gives true, but "dir/bad-x.bmp" gives false.
bool HostileFileMustFail(const std::string& name) { return name.rfind("bad-", 0) == 0; }

}  // namespace picvert::testing
