#pragma once
// A top-level window. It owns its components (controls and non-visual ones
// such as the skin) and knows its tab sequence, its frame and its placement.
#include <memory>
#include <string>
#include <vector>

#include "platform/windowing/controls.h"

namespace picvert {

class TForm : public TWinControl {
public:
  explicit TForm(std::string name);
  ~TForm() override;
  TControlKind Kind() const override { return TControlKind::Form; }

  // The window's title bar text.
  std::string Text() const override;
  void SetText(const std::string& text) override;

  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void SetClientSize(int width, int height);

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool on) { keyPreview_ = on; }

  // The control focused when the window opens: the first of the tab sequence unless set.
  TControl* ActiveControl() const;
  void SetActiveControl(TControl* control) { activeControl_ = control; }
  // The control holding the window's focus (kept while another window is
  // active); nullptr when none of the window's controls has it.
  TControl* FocusedControl() const;

  void Show();
  // Hides the window; closing the application's main window ends the message loop.
  void Close();
  // True from a close (by Close, the close box or the system) until the next Show.
  bool CloseRequested() const { return closeRequested_; }

  // Creates a control of the given kind, owned by this window.
  TControl* CreateControl(TControlKind kind, const std::string& name, TWinControl* parent);
  void InsertComponent(std::unique_ptr<TComponent> component);
  TComponent* FindComponent(const std::string& name) const;
  template <class T>
  T* Find(const std::string& name) const {
    return dynamic_cast<T*>(FindComponent(name));
  }
  const std::vector<std::unique_ptr<TComponent>>& Components() const { return components_; }

  // The focusable controls in the order Tab visits them: each parent's
  // children by tab order, a container's own children right after it.
  std::vector<TControl*> TabSequence() const;
  // Hands the tab sequence to the window system.
  void UpdateTabOrder();

private:
  friend class FormWidget;
  void Placed();
  void Closing();

  std::vector<std::unique_ptr<TComponent>> components_;
  TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
  TPosition position_ = TPosition::poDesigned;
  bool keyPreview_ = false;
  TControl* activeControl_ = nullptr;
  bool closeRequested_ = false;
};

}  // namespace picvert
