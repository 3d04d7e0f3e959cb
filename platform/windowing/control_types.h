#pragma once
// Plain value types shared by the window classes: colours, fonts, alignment
// and the kinds of control that a layout table can name.
#include <cstdint>
#include <string>

class QColor;
class QFont;

namespace picvert {

// A colour as 0x00BBGGRR, or a system colour name when the top byte is 0xFF.
using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clBtnText = 0xFF000012;
inline constexpr TColor clInfoBk = 0xFF000018;
// "Use the parent's colour": never drawn itself.
inline constexpr TColor clDefault = 0x20000000;

// The RGB value that a colour stands for on this platform.
QColor ColorToQColor(TColor color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
inline constexpr int DEFAULT_CHARSET = 1;

struct TFont {
  std::string Name = "宋体";
  int Height = -12;  // negative: the characters' height in pixels
  unsigned Style = 0;
  TColor Color = clWindowText;
  int Charset = DEFAULT_CHARSET;
  bool operator==(const TFont&) const = default;
};

// The font asked for by its name, with Song/Ming CJK faces after it so that
// the installed face draws the Chinese texts when the named one is missing.
QFont FontToQFont(const TFont& font);

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBevelCut { bvNone, bvLowered, bvRaised };
enum class TBorderStyle { bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

enum class TControlKind { Form, Panel, Label, Edit, Button, GroupBox, ListBox, Memo };

struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TBounds&) const = default;
};

}  // namespace picvert
