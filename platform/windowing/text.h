#pragma once
// Conversions between the 8-bit text (UTF-8) and wide text (UTF-16) of the window.
#include <string>

namespace picvert {

// Invalid byte sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace picvert
