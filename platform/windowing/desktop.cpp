#include "platform/windowing/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <cctype>

#include "platform/windowing/application.h"
#include "platform/windowing/form.h"

namespace picvert {

namespace {

class ScreenCentredBox : public QMessageBox {
public:
  using QMessageBox::QMessageBox;

protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
};

class QtDesktop : public TDesktop {
public:
  void MessageBox(const std::string& text, const std::string& caption) override {
    QWidget* owner = QApplication::activeWindow();
    ScreenCentredBox box(owner);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    // Some styles put a picture on standard buttons; the box shows text only.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  }

  bool BrowseForFolder(TForm* owner, const std::string& title, const std::string& root,
                       std::string& folder) override {
    folder.clear();
    QFileDialog dialog(owner ? owner->Widget() : nullptr, QString::fromStdString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::WindowModal);
    // With no root the whole tree is open; the dialog starts at home.
    dialog.setDirectory(root.empty() ? QDir::homePath() : QString::fromStdString(root));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    folder = QDir::toNativeSeparators(chosen.front()).toStdString();
    return true;
  }

  void Open(const std::string& text) override {
    const QString q = QString::fromStdString(text);
    QDesktopServices::openUrl(IsWebAddress(text) ? QUrl(q) : QUrl::fromLocalFile(q));
  }
};

QtDesktop gQtDesktop;
TDesktop* gDesktop = &gQtDesktop;

}  // namespace

TDesktop& Desktop() { return *gDesktop; }

TDesktop* SetDesktop(TDesktop* desktop) {
  TDesktop* previous = gDesktop;
  gDesktop = desktop ? desktop : &gQtDesktop;
  return previous;
}

void ShowMessage(const std::string& text) { Desktop().MessageBox(text, Application().Title()); }

bool IsWebAddress(const std::string& text) {
  auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace picvert
