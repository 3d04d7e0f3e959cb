#include <algorithm>
#include <array>
#include <cstring>

#include "graphics/bmp/payload_decoders.h"
#include "platform/pixels/row_converters.h"

namespace picvert {

namespace {

// The fax Modified Huffman code: terminating codes for runs of 0 to 63,
// make-up codes for multiples of 64 up to 1728 (one set per colour), and
// make-up codes up to 2560 that both colours share. Most significant bit first.
constexpr const char* kWhiteTerminating[] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
constexpr const char* kWhiteMakeUp[] = {
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101",
    "011010110", "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011",
};
constexpr const char* kBlackTerminating[] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111", "00000101000",
    "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101", "000001101000", "000001101001",
    "000001101010", "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
};
constexpr const char* kBlackMakeUp[] = {
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100", "000000110101", "0000001101100",
    "0000001101101", "0000001001010", "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};
constexpr const char* kExtendedMakeUp[] = {
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101", "000000010110",
    "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};
constexpr int kLongestCode = 13;
constexpr int16_t kNoCode = -1;
constexpr int16_t kEndOfLineCode = -2;
constexpr int16_t kEndOfData = -3;
// Zero bits that begin no run's code: an end-of-line code (eleven zeros and a
// one) with any fill before it.
constexpr int kEndOfLineZeros = 11;

// Run length by code, for one colour: index (1 << length) | code, so codes of
// different lengths never meet.
struct CodeTable {
  std::array<int16_t, 1 << (kLongestCode + 1)> Runs;

  CodeTable(const char* const* terminating, const char* const* makeUp) {
    Runs.fill(kNoCode);
    for (int run = 0; run < 64; ++run) Add(terminating[run], static_cast<int16_t>(run));
    for (int i = 0; i < 27; ++i) Add(makeUp[i], static_cast<int16_t>(64 * (i + 1)));
    for (int i = 0; i < 13; ++i) Add(kExtendedMakeUp[i], static_cast<int16_t>(1792 + 64 * i));
  }

  void Add(const char* bits, int16_t run) {
    unsigned key = 1;
    for (const char* b = bits; *b != '\0'; ++b) key = key << 1 | unsigned(*b == '1');
    Runs[key] = run;
  }
};

const CodeTable& Table(bool black) {
  static const CodeTable white(kWhiteTerminating, kWhiteMakeUp);
  static const CodeTable blackTable(kBlackTerminating, kBlackMakeUp);
  return black ? blackTable : white;
}

class BitReader {
public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  bool AtEnd() const { return pos_ >= bits_; }
  unsigned Next() {
    const unsigned bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return bit;
  }
  void AlignToByte() { pos_ = std::min(bits_, (pos_ + 7) & ~size_t{7}); }
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }

private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

// Passes over fill zeros and the end-of-line code after them: kEndOfLineCode,
// or kEndOfData when the data end first. The zeros are already read.
int FinishEndOfLine(BitReader& in) {
  while (!in.AtEnd())
    if (in.Next() == 1) return kEndOfLineCode;
  return kEndOfData;
}

// The next code's run: a length, kEndOfLineCode, kEndOfData (the data end
// inside it), or kNoCode (bits that begin no code of the colour).
int ReadCode(BitReader& in, const CodeTable& table) {
  unsigned key = 1;
  for (int length = 1; length <= kLongestCode; ++length) {
    if (in.AtEnd()) return kEndOfData;
    key = key << 1 | in.Next();
    if (length == kEndOfLineZeros && key == 1u << kEndOfLineZeros) return FinishEndOfLine(in);
    const int16_t run = table.Runs[key];
    if (run != kNoCode) return run;
  }
  return kNoCode;
}

// Takes end-of-line codes (with their fill) while they come: how many, or -1
// when the data end among them. Stops before anything else.
int TakeEndsOfLine(BitReader& in) {
  int count = 0;
  while (true) {
    const size_t at = in.Position();
    int zeros = 0;
    while (zeros < kEndOfLineZeros && !in.AtEnd() && in.Next() == 0) ++zeros;
    if (zeros == kEndOfLineZeros) {
      if (FinishEndOfLine(in) == kEndOfData) return -1;
      ++count;
      continue;
    }
    if (in.AtEnd() && zeros == static_cast<int>(in.Position() - at)) return -1;  // nothing but zeros left
    in.SetPosition(at);
    return count;
  }
}

uint32_t Brightness(const RGBQUAD& q) { return uint32_t{q.rgbRed} + q.rgbGreen + q.rgbBlue; }

enum class Row { Filled, EndedByEndOfLine, DataEnded, Invalid };

// One row's runs, white first, until they fill it or an end-of-line code ends it early.
Row DecodeRow(BitReader& in, uint32_t* row, int32_t width, uint32_t white, uint32_t black) {
  int32_t x = 0;
  bool isBlack = false;
  while (true) {
    const int run = ReadCode(in, Table(isBlack));
    if (run == kEndOfData) return Row::DataEnded;
    if (run == kNoCode) return Row::Invalid;
    if (run == kEndOfLineCode) return Row::EndedByEndOfLine;  // a short row: its rest stays black
    if (run > width - x) return Row::Invalid;  // runs past the row's end: these are no rows of this width
    std::fill_n(row + x, run, isBlack ? black : white);
    x += run;
    if (run < 64) {  // a terminating code: the other colour's run follows
      if (x == width) return Row::Filled;
      isBlack = !isBlack;
    }
  }
}

}  // namespace

bool DecodeHuffman1D(const uint8_t* data, size_t size, int32_t width, int32_t height, const RGBQUAD* colors,
                     uint32_t colorCount, uint32_t* pixels) {
  if (width <= 0 || height <= 0 || data == nullptr || pixels == nullptr) return true;
  RGBQUAD entries[2]{};
  for (uint32_t i = 0; i < 2 && i < colorCount && colors != nullptr; ++i) entries[i] = colors[i];
  const int whiteIndex = Brightness(entries[1]) > Brightness(entries[0]) ? 1 : 0;
  const uint32_t white = QuadToRgb(entries[whiteIndex]);
  const uint32_t black = QuadToRgb(entries[1 - whiteIndex]);

  BitReader in(data, size);
  // Fax data put an end-of-line code before every row and let the rows follow
  // each other bit by bit; without one first, every row starts on a byte.
  int ends = TakeEndsOfLine(in);
  if (ends < 0) return true;
  const bool faxLines = ends > 0;
  const size_t w = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0) {
      if (!faxLines) in.AlignToByte();
      const int more = TakeEndsOfLine(in);
      if (more < 0) return true;
      ends += more;
    }
    // Two end-of-line codes in a row end the page (no row is empty).
    if (ends > 1) return true;
    switch (DecodeRow(in, pixels + static_cast<size_t>(y) * w, width, white, black)) {
      case Row::Filled: ends = 0; break;
      case Row::EndedByEndOfLine: ends = 1; break;
      case Row::DataEnded: return true;
      case Row::Invalid: return false;
    }
  }
  return true;
}

}  // namespace picvert
