/*
 * Makes a name printable on one terminal line: whole valid UTF-8 sequences pass through unchanged,
 * while control bytes, DEL, the backslash and any byte that does not start a valid sequence become
 * escapes. EscapedForLine walks the string and asks Utf8Length only about bytes at or above 0x80.
 */
#include "cli/line_escape.h"

#include <cstdint>

namespace picvert {

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b = at(i);
  size_t n;
  uint32_t low, value;
  // The lead byte fixes the length and the smallest value that length may encode; 0xC0 and 0xC1
  // are left out because they only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, low = 0x80, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, low = 0x800, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, low = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (at(i + k) & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong and rejected.
  if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string EscapedForLine(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      if (const size_t n = Utf8Length(text, i)) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    // A byte with no valid sequence lands here, so a lone 0xFF comes out as \xff.
    ++i;
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace picvert
