/*
 * Implements the control classes on Qt widgets. Each control creates its widget with the parent
 * control's widget as its Qt parent and adds itself to the parent's controls_ list, which
 * TWinControl::Realign walks to place children by their Align. Font and colour come from the
 * parent until they are set on the control itself. Small widget subclasses turn Qt mouse and font
 * events into Click, DblClick and Fit calls. TStrings adapters present a list's or memo's content
 * as indexed strings, and handlers run through CallHandler, so an exception is shown rather than
 * propagated.
 */
#include "platform/windowing/controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <algorithm>
#include <limits>

#include "platform/system/exceptions.h"
#include "platform/windowing/application.h"

namespace picvert {

namespace {

// Bytes that are not valid UTF-8 are replaced in the QString, which is why ListItems and TEdit
// keep the original bytes beside the shown text.
QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQ(const QString& s) { return s.toStdString(); }

class LabelWidget : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> clicked, doubleClicked, fontChanged;

protected:
  // Click fires only when the release lies inside the label, so pressing and then dragging off
  // cancels it, as on a button.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QLabel::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton && doubleClicked) doubleClicked();
  }
  // The base handler runs first, so fontChanged measures with the new font.
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange && fontChanged) fontChanged();
  }
};

class EditWidget : public QLineEdit {
public:
  using QLineEdit::QLineEdit;
  std::function<void()> doubleClicked;

protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QLineEdit::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton && doubleClicked) doubleClicked();
  }
};

// Rows at the list's item height, but never lower than the font's line with
// the ink that hangs out of it: some fonts draw the underscore, at small
// sizes, below their stated descent, where a row of the line's height cuts it.
class RowHeightDelegate : public QStyledItemDelegate {
public:
  // height points at TListBox::itemHeight_ and is read on every sizeHint, so SetItemHeight needs
  // only a relayout, not a new delegate.
  RowHeightDelegate(const int* height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(*height_, LineWithInk(option.fontMetrics)));
    return s;
  }
  // The text is centred in its row, so the room for the ink goes both above and below.
  static int LineWithInk(const QFontMetrics& fm) {
    // The sample holds descenders, tall brackets and accented capitals; ink.top() is negative
    // above the baseline.
    const QRect ink = fm.tightBoundingRect(QStringLiteral("_gjpqy|()[]{}ÅÉQ@图"));
    const int below = std::max(0, ink.bottom() + 1 - fm.descent());
    const int above = std::max(0, -ink.top() - fm.ascent());
    // With height 15, descent 3 and ink bottom 4, below is 4+1-3 = 2; with ascent 12 and ink top
    // -13, above is 1; the row is 15 + 2*2 = 19.
    return fm.height() + 2 * std::max(below, above);
  }

private:
  const int* height_;
};

class ListItems : public TStrings {
public:
  explicit ListItems(QListWidget* list) : list_(list) {}
  int Count() const override { return list_->count(); }
  // Each entry keeps its own bytes, so a file name that is not valid UTF-8
  // still names its file.
  std::string Strings(int index) const override {
    CheckIndex(index);
    // Reads back the bytes that Add stored under UserRole, not the shown text.
    return list_->item(index)->data(Qt::UserRole).toByteArray().toStdString();
  }
  void Add(const std::string& line) override {
    auto* item = new QListWidgetItem(ToQ(line));
    // A name too long for the row is cut short on screen; the tip shows it whole.
    item->setToolTip(item->text());
    item->setData(Qt::UserRole, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    list_->addItem(item);
  }
  void Clear() override { list_->clear(); }

private:
  QListWidget* list_;
};

class MemoLines : public TStrings {
public:
  explicit MemoLines(QPlainTextEdit* memo) : memo_(memo) {}
  int Count() const override {
    auto* doc = memo_->document();
    // An empty document still holds one empty block, so emptiness is checked first to report 0
    // lines.
    return doc->isEmpty() ? 0 : doc->blockCount();
  }
  std::string Strings(int index) const override {
    CheckIndex(index);
    // A block is one paragraph, so a line that wraps on screen still counts once.
    return FromQ(memo_->document()->findBlockByNumber(index).text());
  }
  void Add(const std::string& line) override { memo_->appendPlainText(ToQ(line)); }
  void Clear() override { memo_->clear(); }

private:
  QPlainTextEdit* memo_;
};

}  // namespace

std::vector<std::string> TStrings::ToVector() const {
  std::vector<std::string> out;
  for (int i = 0; i < Count(); ++i) out.push_back(Strings(i));
  return out;
}

void TStrings::CheckIndex(int index) const {
  // Valid indexes run from 0 to Count()-1; on an empty list every index is refused.
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

// ---- TControl

TControl::TControl(std::string name, TWinControl* parent, QWidget* widget)
    : TComponent(std::move(name)), widget_(widget), parent_(parent) {
  widget_->setObjectName(ToQ(Name()));
  // Controls start without keyboard focus; the edit, button, list and memo switch to StrongFocus
  // in their constructors.
  widget_->setFocusPolicy(Qt::NoFocus);
  // Registration keeps creation order, which is the order in which Realign places controls of the
  // same alignment.
  if (parent_ != nullptr) parent_->controls_.push_back(this);
}

QWidget* TControl::ParentWidget(TWinControl* parent) { return parent ? parent->Widget() : nullptr; }

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
  // A container re-places its children whenever its own size changes.
  if (auto* container = dynamic_cast<TWinControl*>(this)) container->Realign();
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  // Changing one child's alignment makes the parent re-place all of its children.
  if (parent_ != nullptr) parent_->Realign();
}

TFont TControl::Font() const {
  // ownFont_ is set only by SetFont; until then the font comes from the nearest ancestor, and a
  // default TFont at the root.
  if (ownFont_) return *ownFont_;
  return parent_ ? parent_->Font() : TFont{};
}

void TControl::SetFont(const TFont& font) {
  ownFont_ = font;
  widget_->setFont(FontToQFont(font));
  // The font's colour for enabled text; disabled text keeps the style's grey.
  QPalette pal = widget_->palette();
  QColor c = ColorToQColor(font.Color);
  // The Disabled group is left alone, so disabled text keeps the style's grey.
  for (auto group : {QPalette::Active, QPalette::Inactive})
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) pal.setColor(group, role, c);
  widget_->setPalette(pal);
  // A virtual hook, which TLabel uses to resize itself.
  FontChanged();
}

TColor TControl::Color() const {
  // clDefault means inherit; a control with no parent falls back to clBtnFace.
  if (color_ != clDefault) return color_;
  return parent_ ? parent_->Color() : clBtnFace;
}

void TControl::SetColor(TColor color) {
  color_ = color;
  // Setting clDefault changes only what Color reports; the palette stays as it was.
  if (color != clDefault) ApplyColor(ColorToQColor(color));
}

// Paints the Window role; the edit, list, memo and button override this to paint the role that
// fills their body.
void TControl::ApplyColor(const QColor& color) {
  QPalette pal = widget_->palette();
  pal.setColor(QPalette::Window, color);
  widget_->setPalette(pal);
}

bool TControl::Focused() const { return widget_->hasFocus(); }
void TControl::SetFocus() { widget_->setFocus(Qt::OtherFocusReason); }
bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }
bool TControl::Visible() const { return widget_->isVisible(); }

void TControl::Click() {
  if (OnClick) CallHandler(OnClick, this);
}

void TControl::DblClick() {
  if (OnDblClick) CallHandler(OnDblClick, this);
}

// ---- TWinControl

void TWinControl::Realign() {
  // Passes run top, bottom, left, right, then client, each shrinking the free rectangle r. In a
  // 300x200 rect with a 30-high top, a 20-high bottom and a 50-wide left control, they land at
  // (0,0,300,30), (0,180,300,20) and (0,30,50,150), and a client control gets (50,30,250,150).
  TBounds r = ClientRect();
  // Sizes are clamped at 0 when children need more room than is left.
  auto place = [](TControl* c, int l, int t, int w, int h) { c->Widget()->setGeometry(l, t, std::max(w, 0), std::max(h, 0)); };
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (TControl* c : controls_) {
      if (c->Align() != pass) continue;
      switch (pass) {
        case TAlign::alTop:
          place(c, r.Left, r.Top, r.Width, c->Height());
          r.Top += c->Height();
          r.Height -= c->Height();
          break;
        case TAlign::alBottom:
          place(c, r.Left, r.Top + r.Height - c->Height(), r.Width, c->Height());
          r.Height -= c->Height();
          break;
        case TAlign::alLeft:
          place(c, r.Left, r.Top, c->Width(), r.Height);
          r.Left += c->Width();
          r.Width -= c->Width();
          break;
        case TAlign::alRight:
          place(c, r.Left + r.Width - c->Width(), r.Top, c->Width(), r.Height);
          r.Width -= c->Width();
          break;
        default:
          place(c, r.Left, r.Top, r.Width, r.Height);
          break;
      }
      // place sets the geometry directly rather than through SetBounds, so nested containers are
      // re-laid out here; controls with alNone match no pass and keep their bounds.
      if (auto* inner = dynamic_cast<TWinControl*>(c)) inner->Realign();
    }
  }
}

// ---- TPanel

TPanel::TPanel(std::string name, TWinControl* parent)
    : TWinControl(std::move(name), parent, new QFrame(ParentWidget(parent))) {
  // The cast holds because this constructor made a QFrame as the widget.
  frame_ = static_cast<QFrame*>(Widget());
  frame_->setProperty("skinKind", "panel");
  // Panels start raised.
  SetBevelOuter(TBevelCut::bvRaised);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  bevelOuter_ = bevel;
  frame_->setLineWidth(1);
  switch (bevel) {
    case TBevelCut::bvNone:
      frame_->setFrameStyle(QFrame::NoFrame);
      break;
    case TBevelCut::bvLowered:
      frame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      break;
    case TBevelCut::bvRaised:
      frame_->setFrameStyle(QFrame::Panel | QFrame::Raised);
      break;
  }
}

// ---- TGroupBox

TGroupBox::TGroupBox(std::string name, TWinControl* parent)
    : TWinControl(std::move(name), parent, new QGroupBox(ParentWidget(parent))) {
  box_ = static_cast<QGroupBox*>(Widget());
}

std::string TGroupBox::Text() const { return FromQ(box_->title()); }
void TGroupBox::SetText(const std::string& text) { box_->setTitle(ToQ(text)); }

TBounds TGroupBox::ClientRect() const {
  // The caption line takes the font's height plus a small gap; the frame two pixels.
  int top = -Font().Height > 0 ? -Font().Height + 2 : 14;
  // Two pixels of frame are left on each side and at the bottom.
  return {2, top, std::max(Width() - 4, 0), std::max(Height() - top - 2, 0)};
}

// ---- TLabel

TLabel::TLabel(std::string name, TWinControl* parent)
    : TControl(std::move(name), parent, new LabelWidget(ParentWidget(parent))) {
  auto* w = static_cast<LabelWidget*>(Widget());
  label_ = w;
  // Plain text keeps a caption containing '<' from being read as rich text.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  w->clicked = [this] { Click(); };
  w->doubleClicked = [this] { DblClick(); };
  w->fontChanged = [this] { Fit(); };
}

std::string TLabel::Text() const { return FromQ(label_->text()); }

void TLabel::SetText(const std::string& text) {
  label_->setText(ToQ(text));
  Fit();
}

void TLabel::SetAutoSize(bool on) {
  autoSize_ = on;
  Fit();
}

// Fit runs after the bounds are set, so an auto-sized label keeps its position but takes its own
// width and height.
void TLabel::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  Fit();
}

void TLabel::FontChanged() { Fit(); }

void TLabel::Fit() {
  if (!autoSize_) return;
  QFontMetrics fm(label_->font());
  // One line high and as wide as the text; with AutoSize off the bounds stay as set.
  label_->resize(fm.horizontalAdvance(label_->text()), fm.height());
}

// ---- TEdit

TEdit::TEdit(std::string name, TWinControl* parent)
    : TControl(std::move(name), parent, new EditWidget(ParentWidget(parent))) {
  auto* w = static_cast<EditWidget*>(Widget());
  edit_ = w;
  // The folder text may be long; no limit short of the platform's own.
  edit_->setMaxLength(std::numeric_limits<int>::max());
  edit_->setFocusPolicy(Qt::StrongFocus);
  w->doubleClicked = [this] { DblClick(); };
}

std::string TEdit::Text() const {
  const QString shown = edit_->text();
  // While the shown text is what SetText put there, the bytes given to SetText come back
  // unchanged, even if they are not valid UTF-8; after the user edits, the edited text comes back
  // as UTF-8.
  return shown == setShown_ ? setBytes_ : FromQ(shown);
}

void TEdit::SetText(const std::string& text) {
  setBytes_ = text;
  setShown_ = ToQ(text);
  edit_->setText(setShown_);
}

void TEdit::ApplyColor(const QColor& color) {
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Base, color);
  edit_->setPalette(pal);
}

// ---- TButton

TButton::TButton(std::string name, TWinControl* parent)
    : TControl(std::move(name), parent, new QPushButton(ParentWidget(parent))) {
  button_ = static_cast<QPushButton*>(Widget());
  button_->setFocusPolicy(Qt::StrongFocus);
  // Turning autoDefault off keeps the button from becoming a dialog's default button when it gets
  // focus.
  button_->setAutoDefault(false);
  // button_ is the connection's context, so the connection ends when the widget is destroyed.
  QObject::connect(button_, &QPushButton::clicked, button_, [this] { Click(); });
}

// '&' marks the access key in both worlds, so the caption passes unchanged.
std::string TButton::Text() const { return FromQ(button_->text()); }
void TButton::SetText(const std::string& text) { button_->setText(ToQ(text)); }

void TButton::ApplyColor(const QColor& color) {
  QPalette pal = button_->palette();
  pal.setColor(QPalette::Button, color);
  button_->setPalette(pal);
}

// ---- TListBox

TListBox::TListBox(std::string name, TWinControl* parent)
    : TControl(std::move(name), parent, new QListWidget(ParentWidget(parent))) {
  list_ = static_cast<QListWidget*>(Widget());
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);
  // Uniform sizes let Qt take every row's height from one row, which the delegate's fixed height
  // bears out.
  list_->setUniformItemSizes(true);
  list_->setItemDelegate(new RowHeightDelegate(&itemHeight_, list_));
  items_ = std::make_unique<ListItems>(list_);
}

TListBox::~TListBox() = default;

int TListBox::ItemIndex() const {
  auto* item = list_->currentItem();
  // A current item that is not selected counts as no selection, -1.
  return item && item->isSelected() ? list_->row(item) : -1;
}

void TListBox::SetItemIndex(int index) {
  // An out-of-range index, -1 included, clears both the current row and the selection.
  if (index < 0 || index >= list_->count()) {
    list_->setCurrentRow(-1);
    list_->clearSelection();
    return;
  }
  // ClearAndSelect drops any previous selection, and the row is scrolled into view.
  list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  list_->scrollToItem(list_->item(index));
}

void TListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  // The relayout makes the view ask the delegate for row sizes again.
  list_->doItemsLayout();
}

void TListBox::ApplyColor(const QColor& color) {
  QPalette pal = list_->palette();
  pal.setColor(QPalette::Base, color);
  list_->setPalette(pal);
}

// ---- TMemo

TMemo::TMemo(std::string name, TWinControl* parent)
    : TControl(std::move(name), parent, new QPlainTextEdit(ParentWidget(parent))) {
  memo_ = static_cast<QPlainTextEdit*>(Widget());
  memo_->setFocusPolicy(Qt::StrongFocus);
  // Tab leaves the memo, as in every other control of the window.
  memo_->setTabChangesFocus(true);
  lines_ = std::make_unique<MemoLines>(memo_);
}

TMemo::~TMemo() = default;

bool TMemo::WordWrap() const { return memo_->lineWrapMode() != QPlainTextEdit::NoWrap; }
// WidgetWidth wraps at the widget's right edge.
void TMemo::SetWordWrap(bool on) { memo_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap); }

bool TMemo::ScrollBars() const { return memo_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }

void TMemo::SetScrollBars(bool on) {
  // Both scroll bars always follow the same setting, and ScrollBars reports the vertical one.
  auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  memo_->setVerticalScrollBarPolicy(policy);
  memo_->setHorizontalScrollBarPolicy(policy);
}

void TMemo::ApplyColor(const QColor& color) {
  QPalette pal = memo_->palette();
  pal.setColor(QPalette::Base, color);
  memo_->setPalette(pal);
}

}  // namespace picvert
