#pragma once
// Names printed one to a line: a newline or another control character in a
// file name would split one line into two or drive the terminal.
#include <string>

namespace picvert {

// Control characters (and DEL) as \n, \t, \r or \xHH, the backslash as \\,
// and bytes that are not valid UTF-8 as \xHH; everything else as it is.
std::string EscapedForLine(const std::string& text);

}  // namespace picvert
