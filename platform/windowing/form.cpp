/*
 * Implements the top-level window over a QWidget subclass that reports each non-spontaneous show
 * and each accepted close back to the form. The form owns every component it creates or is handed,
 * finds them by name, and builds its focus order by walking each container's children by tab
 * order. Show clears the close flag, centres the window when asked, focuses the active control and
 * shows it. Placed centres it again once the frame is known, and Closing ends the application when
 * the main form closes.
 */
#include "platform/windowing/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "platform/windowing/application.h"

namespace picvert {

class FormWidget : public QWidget {
public:
  explicit FormWidget(TForm* form) : form_(form) {}
  // Called from the form's destructor, so that later events no longer reach a form being
  // destroyed.
  void Detach() { form_ = nullptr; }

protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    // Only shows the program asks for lead to Placed; spontaneous ones come from the window
    // system.
    if (form_ && !e->spontaneous()) form_->Placed();
  }
  void closeEvent(QCloseEvent* e) override {
    QWidget::closeEvent(e);
    // Only an accepted close marks the form closed or ends the application.
    if (form_ && e->isAccepted()) form_->Closing();
  }

private:
  TForm* form_;
};

namespace {

// Moves the whole frame, title bar included, to the middle of the screen's available area, using
// the primary screen while the widget has none.
void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = w->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  w->move(frame.topLeft());
}

}  // namespace

TForm::TForm(std::string name) : TWinControl(std::move(name), nullptr, new FormWidget(this)) {
  // Auto-fill makes the widget paint the background colour that SetColor puts in its palette.
  Widget()->setAutoFillBackground(true);
  SetColor(clBtnFace);
}

TForm::~TForm() {
  // The widgets go first, while the controls whose handlers they call still exist.
  auto* w = static_cast<FormWidget*>(Widget());
  // Detaching first stops any event sent while the widget is torn down from reaching the
  // half-destroyed form.
  w->Detach();
  delete w;
}

std::string TForm::Text() const { return Widget()->windowTitle().toStdString(); }
void TForm::SetText(const std::string& text) { Widget()->setWindowTitle(QString::fromStdString(text)); }

void TForm::SetClientSize(int width, int height) {
  // A dialog's size was fixed by SetBorderStyle, so a plain resize would be clamped to it; the new
  // size must be fixed instead.
  if (borderStyle_ == TBorderStyle::bsDialog) {
    Widget()->setFixedSize(width, height);
  } else {
    Widget()->resize(width, height);
  }
  // Aligned children are placed again to fill the new client area.
  Realign();
}

void TForm::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  QWidget* w = Widget();
  if (style == TBorderStyle::bsDialog) {
    // A fixed frame with the close box only: no minimise, maximise or resizing.
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                      Qt::MSWindowsFixedSizeDialogHint);
    // Locks the current size; SetClientSize later fixes the wanted one.
    w->setFixedSize(w->size());
  } else {
    w->setWindowFlags(Qt::Window);
    // Removes the limits a dialog style left behind.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

TControl* TForm::ActiveControl() const {
  if (activeControl_ != nullptr) return activeControl_;
  // With nothing set, the first focusable control of the tab sequence is used; nullptr if there is
  // none.
  auto seq = TabSequence();
  return seq.empty() ? nullptr : seq.front();
}

TControl* TForm::FocusedControl() const {
  const QWidget* focus = Widget()->focusWidget();
  if (focus == nullptr) return nullptr;
  // A focus widget that is no control's own widget, such as a child inside one, gives nullptr.
  for (const auto& component : components_)
    if (auto* c = dynamic_cast<TControl*>(component.get()); c != nullptr && c->Widget() == focus) return c;
  return nullptr;
}

void TForm::Show() {
  // Cleared first so CloseRequested reports only closes after this Show.
  closeRequested_ = false;
  QWidget* w = Widget();
  if (position_ == TPosition::poScreenCenter) CentreOnScreen(w);
  if (TControl* first = ActiveControl()) first->Widget()->setFocus(Qt::ActiveWindowFocusReason);
  w->show();
}

void TForm::Placed() {
  if (position_ != TPosition::poScreenCenter) return;
  // The frame's size is known only once the window system has placed it.
  QTimer::singleShot(0, Widget(), [w = Widget()] { CentreOnScreen(w); });
}

void TForm::Close() { Widget()->close(); }

void TForm::Closing() {
  closeRequested_ = true;
  // Other forms only hide; closing the main form ends the message loop.
  if (Application().MainForm() == this) Application().Terminate();
}

TControl* TForm::CreateControl(TControlKind kind, const std::string& name, TWinControl* parent) {
  if (parent == nullptr) parent = this;
  std::unique_ptr<TControl> c;
  switch (kind) {
    case TControlKind::Panel:
      c = std::make_unique<TPanel>(name, parent);
      break;
    case TControlKind::Label:
      c = std::make_unique<TLabel>(name, parent);
      break;
    case TControlKind::Edit:
      c = std::make_unique<TEdit>(name, parent);
      break;
    case TControlKind::Button:
      c = std::make_unique<TButton>(name, parent);
      break;
    case TControlKind::GroupBox:
      c = std::make_unique<TGroupBox>(name, parent);
      break;
    case TControlKind::ListBox:
      c = std::make_unique<TListBox>(name, parent);
      break;
    case TControlKind::Memo:
      c = std::make_unique<TMemo>(name, parent);
      break;
    case TControlKind::Form:
      // A form is never a child control; the nullptr makes BuildForm raise.
      return nullptr;
  }
  TControl* raw = c.get();
  components_.push_back(std::move(c));
  return raw;
}

void TForm::InsertComponent(std::unique_ptr<TComponent> component) { components_.push_back(std::move(component)); }

TComponent* TForm::FindComponent(const std::string& name) const {
  // The first component with the name wins, so a duplicate name is never found.
  for (auto& c : components_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

std::vector<TControl*> TForm::TabSequence() const {
  std::vector<TControl*> out;
  auto visit = [&out](auto&& self, const TWinControl* parent) -> void {
    std::vector<TControl*> kids;
    for (TControl* c : parent->Controls())
      if (c->TabOrder() >= 0) kids.push_back(c);
    // Stable, so equal tab orders keep their creation order. Example: edit B (0) and panel A (1)
    // holding edit C (0) give B, C, because the panel is no tab stop but its children follow it.
    std::stable_sort(kids.begin(), kids.end(), [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* c : kids) {
      if (c->TabStop()) out.push_back(c);
      if (auto* inner = dynamic_cast<const TWinControl*>(c)) self(self, inner);
    }
  };
  visit(visit, this);
  return out;
}

void TForm::UpdateTabOrder() {
  auto seq = TabSequence();
  // Chaining each neighbouring pair makes Tab visit the widgets in sequence order.
  for (size_t i = 1; i < seq.size(); ++i) QWidget::setTabOrder(seq[i - 1]->Widget(), seq[i]->Widget());
}

}  // namespace picvert
