#pragma once
// Thin control classes over Qt widgets. A control keeps the properties that
// the layout table sets (bounds, alignment, font, colour, tab order, caption)
// and forwards them to its widget; events reach handlers through the
// application, which shows any exception that escapes them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "platform/windowing/control_types.h"

class QWidget;
class QFrame;
class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class QLineEdit;
class QColor;

namespace picvert {

class TObject {
public:
  virtual ~TObject() = default;
};

// A window event handler; the sender is the control that raised it.
using THandler = std::function<void(TObject* sender)>;

class TComponent : public TObject {
public:
  explicit TComponent(std::string name) : name_(std::move(name)) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  const std::string& Name() const { return name_; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

private:
  std::string name_;
  int tag_ = 0;
};

// A list of text lines held by a control (list entries, memo lines).
class TStrings {
public:
  virtual ~TStrings() = default;
  virtual int Count() const = 0;
  // Raises on an index outside 0 .. Count() - 1.
  virtual std::string Strings(int index) const = 0;
  virtual void Add(const std::string& line) = 0;
  virtual void Clear() = 0;
  std::string operator[](int index) const { return Strings(index); }
  std::vector<std::string> ToVector() const;

protected:
  void CheckIndex(int index) const;
};

class TWinControl;

class TControl : public TComponent {
public:
  virtual TControlKind Kind() const = 0;
  QWidget* Widget() const { return widget_; }
  TWinControl* Parent() const { return parent_; }

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  TBounds BoundsRect() const { return {Left(), Top(), Width(), Height()}; }
  virtual void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  // The control's own font, or its parent's when it has none of its own.
  TFont Font() const;
  void SetFont(const TFont& font);
  bool ParentFont() const { return !ownFont_.has_value(); }

  // The control's own colour, or its parent's.
  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return color_ == clDefault; }

  // Position in the parent's tab sequence; -1 for a control that takes no focus.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }
  virtual bool TabStop() const { return false; }
  bool Focused() const;
  void SetFocus();

  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;

  // Caption and Text are the same property, as in the class library.
  virtual std::string Text() const { return text_; }
  virtual void SetText(const std::string& text) { text_ = text; }
  std::string Caption() const { return Text(); }
  void SetCaption(const std::string& text) { SetText(text); }

  THandler OnClick;
  THandler OnDblClick;
  void Click();
  void DblClick();

protected:
  TControl(std::string name, TWinControl* parent, QWidget* widget);
  static QWidget* ParentWidget(TWinControl* parent);
  // Which palette role the control's colour paints.
  virtual void ApplyColor(const QColor& color);
  virtual void FontChanged() {}

private:
  QWidget* widget_;
  TWinControl* parent_;
  TAlign align_ = TAlign::alNone;
  std::optional<TFont> ownFont_;
  TColor color_ = clDefault;
  int tabOrder_ = -1;
  std::string text_;
};

// A control that holds others and lays out their alignment.
class TWinControl : public TControl {
public:
  const std::vector<TControl*>& Controls() const { return controls_; }
  // The area that aligned children fill, in the control's own coordinates.
  virtual TBounds ClientRect() const { return {0, 0, Width(), Height()}; }
  // Places the aligned children: top, bottom, left, right, then client.
  void Realign();

protected:
  using TControl::TControl;

private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

class TPanel : public TWinControl {
public:
  TPanel(std::string name, TWinControl* parent);
  TControlKind Kind() const override { return TControlKind::Panel; }
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut bevel);

private:
  QFrame* frame_;
  TBevelCut bevelOuter_ = TBevelCut::bvRaised;
};

class TGroupBox : public TWinControl {
public:
  TGroupBox(std::string name, TWinControl* parent);
  TControlKind Kind() const override { return TControlKind::GroupBox; }
  std::string Text() const override;
  void SetText(const std::string& text) override;
  // Inside the frame and below the caption line.
  TBounds ClientRect() const override;

private:
  QGroupBox* box_;
};

class TLabel : public TControl {
public:
  TLabel(std::string name, TWinControl* parent);
  TControlKind Kind() const override { return TControlKind::Label; }
  std::string Text() const override;
  void SetText(const std::string& text) override;
  // On by default: the label's size follows its text.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool on);
  void SetBounds(int left, int top, int width, int height) override;

private:
  void FontChanged() override;
  void Fit();
  QLabel* label_;
  bool autoSize_ = true;
};

class TEdit : public TControl {
public:
  TEdit(std::string name, TWinControl* parent);
  TControlKind Kind() const override { return TControlKind::Edit; }
  bool TabStop() const override { return true; }
  // A text set here comes back byte for byte, even when it is not valid
  // UTF-8 (a folder name can be any bytes); typed text comes back as UTF-8.
  std::string Text() const override;
  void SetText(const std::string& text) override;

private:
  void ApplyColor(const QColor& color) override;
  QLineEdit* edit_;
  std::string setBytes_;
  QString setShown_;
};

class TButton : public TControl {
public:
  TButton(std::string name, TWinControl* parent);
  TControlKind Kind() const override { return TControlKind::Button; }
  bool TabStop() const override { return true; }
  std::string Text() const override;
  void SetText(const std::string& text) override;

private:
  void ApplyColor(const QColor& color) override;
  QPushButton* button_;
};

class TListBox : public TControl {
public:
  TListBox(std::string name, TWinControl* parent);
  ~TListBox() override;
  TControlKind Kind() const override { return TControlKind::ListBox; }
  bool TabStop() const override { return true; }
  TStrings& Items() { return *items_; }
  const TStrings& Items() const { return *items_; }
  // -1 when nothing is selected; setting an entry scrolls it into view.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // Rows are never drawn lower than the font needs, so no text is clipped.
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);
  QListWidget* ListWidget() const { return list_; }

private:
  void ApplyColor(const QColor& color) override;
  QListWidget* list_;
  std::unique_ptr<TStrings> items_;
  int itemHeight_ = 13;
};

class TMemo : public TControl {
public:
  TMemo(std::string name, TWinControl* parent);
  ~TMemo() override;
  TControlKind Kind() const override { return TControlKind::Memo; }
  bool TabStop() const override { return true; }
  TStrings& Lines() { return *lines_; }
  const TStrings& Lines() const { return *lines_; }
  bool WordWrap() const;
  void SetWordWrap(bool on);
  bool ScrollBars() const;
  void SetScrollBars(bool on);
  QPlainTextEdit* TextWidget() const { return memo_; }

private:
  void ApplyColor(const QColor& color) override;
  QPlainTextEdit* memo_;
  std::unique_ptr<TStrings> lines_;
};

}  // namespace picvert
