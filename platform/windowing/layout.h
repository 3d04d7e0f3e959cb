#pragma once
// A window described as data: one row per control, built in table order
// (a parent before its children).
#include <span>
#include <string>

#include "platform/windowing/form.h"

namespace picvert {

enum TLayoutOption : unsigned {
  loBevelLowered = 1u << 0,
  loNoAutoSize = 1u << 1,   // labels: keep the table's size
  loWordWrap = 1u << 2,     // memos
  loNoScrollBars = 1u << 3  // memos
};

struct TControlSpec {
  const char* Name;
  TControlKind Kind;
  const char* Parent;  // nullptr: the window itself
  int Left, Top, Width, Height;
  const char* Caption;
  int TabOrder;  // -1: takes no focus
  TAlign Align = TAlign::alNone;
  TColor Color = clDefault;
  const TFont* Font = nullptr;  // nullptr: the parent's
  unsigned Options = 0;
  int ItemHeight = 0;  // list boxes
};

struct TFormSpec {
  std::string Caption;
  int ClientWidth, ClientHeight;
  TBorderStyle BorderStyle;
  TPosition Position;
  TColor Color;
  TFont Font;
  bool KeyPreview;
};

// Sets the window's own properties, then creates and places every control.
// Raises on a row whose parent is not an earlier container row.
void BuildForm(TForm& form, const TFormSpec& spec, std::span<const TControlSpec> controls);

}  // namespace picvert
