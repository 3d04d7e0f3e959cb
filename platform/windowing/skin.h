#pragma once
// The skin component: draws a window and the chosen kinds of control from a
// style sheet kept with the program. The window's own fonts and colours stay
// as the layout sets them; the skin adds frames, gradients and focus marks.
#include <cstdint>
#include <string>

#include "platform/windowing/controls.h"

namespace picvert {

class TForm;

enum class TSkinFormType { sfMainform, sfOnlyThisForm };

enum TSkinControl : uint32_t {
  xcMainMenu = 1u << 0,
  xcPopupMenu = 1u << 1,
  xcToolbar = 1u << 2,
  xcControlbar = 1u << 3,
  xcCombo = 1u << 4,
  xcCheckBox = 1u << 5,
  xcRadioButton = 1u << 6,
  xcProgress = 1u << 7,
  xcScrollbar = 1u << 8,
  xcEdit = 1u << 9,
  xcButton = 1u << 10,
  xcBitBtn = 1u << 11,
  xcSpeedButton = 1u << 12,
  xcSpin = 1u << 13,
  xcPanel = 1u << 14,
  xcGroupBox = 1u << 15,
  xcStatusBar = 1u << 16,
  xcTab = 1u << 17,
  xcTrackBar = 1u << 18,
  xcSystemMenu = 1u << 19,
};

enum TSkinOption : uint32_t { xoPreview = 1u << 0 };

// The style sheet compiled into the program.
inline constexpr const char* DefaultSkinResource = ":/picvert/skin/skin.qss";

class TSkinData : public TComponent {
public:
  TSkinData(std::string name, TForm* owner);

  bool Active() const { return active_; }
  // Turning it on or off redraws the owner at once.
  void SetActive(bool active);

  TSkinFormType SkinFormtype = TSkinFormType::sfMainform;
  uint32_t SkinControls = 0;
  int DisableTag = 99;
  uint32_t Options = 0;
  bool MenuUpdate = true;
  bool MenuMerge = false;
  // Where the style sheet is read from: a resource path or a file.
  std::string SkinStream = DefaultSkinResource;

  // Marks every control of the owner as skinned or plain and sets the sheet.
  void Apply();
  // Whether a control is drawn by the skin under the current settings.
  bool Skins(const TControl& control) const;
  // The style sheet text; empty when the resource is missing.
  std::string SheetText() const;

private:
  TForm* owner_;
  bool active_ = false;
};

}  // namespace picvert
