#include "platform/windowing/skin.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFile>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include "platform/windowing/form.h"

// Resources of a static library are registered by hand; outside any namespace.
static void RegisterSkinResource() { Q_INIT_RESOURCE(skin); }

namespace picvert {

namespace {

uint32_t SkinKindOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::Edit:
      return xcEdit;
    case TControlKind::Button:
      return xcButton;
    case TControlKind::Panel:
      return xcPanel;
    case TControlKind::GroupBox:
      return xcGroupBox;
    default:
      return 0;
  }
}

void Mark(QWidget* w, bool on) {
  w->setProperty("skin", on);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace

TSkinData::TSkinData(std::string name, TForm* owner) : TComponent(std::move(name)), owner_(owner) {
  static const bool registered = (RegisterSkinResource(), true);
  (void)registered;
}

void TSkinData::SetActive(bool active) {
  active_ = active;
  Apply();
}

bool TSkinData::Skins(const TControl& control) const {
  if (!active_ || control.Tag() == DisableTag) return false;
  if (&control == owner_) return true;
  return (SkinKindOf(control.Kind()) & SkinControls) != 0;
}

std::string TSkinData::SheetText() const {
  QFile file(QString::fromStdString(SkinStream));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void TSkinData::Apply() {
  if (owner_ == nullptr) return;
  // Controls are marked while the old sheet still applies, so that the sheet
  // hands back the palettes it replaced before it goes.
  QString ownColours;
  for (auto& component : owner_->Components()) {
    auto* control = dynamic_cast<TControl*>(component.get());
    if (control == nullptr) continue;
    const bool skinned = Skins(*control);
    // A style sheet ignores a widget's palette once it draws the widget, so a
    // colour of the control's own is restated for the skin to keep it.
    if (skinned && !control->ParentColor())
      ownColours += QStringLiteral("#%1[skin=\"true\"] { background-color: %2; }\n")
                        .arg(QString::fromStdString(control->Name()), ColorToQColor(control->Color()).name());
    Mark(control->Widget(), skinned);
    // The scroll bars of lists and memos are skinned on their own.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control->Widget())) {
      bool bars = active_ && control->Tag() != DisableTag && (SkinControls & xcScrollbar);
      Mark(area->verticalScrollBar(), bars);
      Mark(area->horizontalScrollBar(), bars);
    }
  }
  QWidget* top = owner_->Widget();
  top->setProperty("skin", Skins(*owner_));
  top->setStyleSheet(active_ ? QString::fromStdString(SheetText()) + ownColours : QString());
}

}  // namespace picvert
