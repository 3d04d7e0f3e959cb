/*
 * Turns the window classes' colour and font values into Qt's QColor and QFont.
 */
#include "platform/windowing/control_types.h"

#include <QColor>
#include <QFont>
#include <QStringList>

namespace picvert {

QColor ColorToQColor(TColor color) {
  // A top byte of 0xFF marks a system colour name; each maps to a fixed RGB value rather than the
  // desktop's palette, and unknown names give black.
  if ((color & 0xFF000000u) == 0xFF000000u) {
    switch (color) {
      case clWindowText:
      case clBtnText:
        return QColor(0, 0, 0);
      case clWindow:
        return QColor(255, 255, 255);
      case clBtnFace:
        return QColor(240, 240, 240);
      case clInfoBk:
        return QColor(255, 255, 225);
      default:
        return QColor(0, 0, 0);
    }
  }
  // Red sits in the low byte: 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QFont FontToQFont(const TFont& font) {
  QFont f;
  f.setFamilies({QString::fromUtf8(font.Name), QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                 QStringLiteral("WenQuanYi Zen Hei")});
  // A positive height counts the cell with its leading; near enough to pixels here.
  f.setPixelSize(font.Height < 0 ? -font.Height : (font.Height > 0 ? font.Height : 12));
  // Each style flag is its own bit, so any combination can be set at once.
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  return f;
}

}  // namespace picvert
