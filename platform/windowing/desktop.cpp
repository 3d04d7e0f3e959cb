#include "platform/windowing/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QListView>
#include <QSplitter>
#include <QPushButton>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/system/sysutils.h"
#include "platform/windowing/application.h"
#include "platform/windowing/folder_places.h"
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

// Qt gives the sidebar a fixed share of a small dialog, which cuts "Desktop"
// down to "De..."; the sidebar gets the width of its longest name, and the
// dialog grows by as much.
void ShowPlacesInFull(QFileDialog& dialog) {
  auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
  if (sidebar == nullptr || splitter == nullptr) return;
  int names = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + sidebar->spacing() + 8;
  // A volume with a very long name doesn't make the dialog as wide as the screen.
  if (QScreen* screen = dialog.screen()) names = std::min(names, screen->availableGeometry().width() / 4);
  const QSize size = dialog.sizeHint();
  dialog.resize(size.width() + names, size.height());
  splitter->setSizes({names, size.width()});
}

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
    // Qt's own sidebar holds only the computer and the root.
    QList<QUrl> places;
    for (const std::string& place : FolderDialogPlaces()) places << QUrl::fromLocalFile(QString::fromStdString(place));
    dialog.setSidebarUrls(places);
    ShowPlacesInFull(dialog);
    // With no root the whole tree is open; the dialog starts at home.
    dialog.setDirectory(root.empty() ? QDir::homePath() : QString::fromStdString(root));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    folder = QDir::toNativeSeparators(chosen.front()).toStdString();
    return true;
  }

  bool Open(const std::string& text) override {
    const TShellTarget target = ShellTargetFor(text);
    const QString q = QString::fromStdString(target.Text);
    if (target.Kind == TShellTarget::Address) return QDesktopServices::openUrl(QUrl(q, QUrl::TolerantMode));
    if (target.Kind == TShellTarget::Path) return QDesktopServices::openUrl(QUrl::fromLocalFile(q));
    return true;
  }
};

QtDesktop gQtDesktop;
TDesktop* gDesktop = &gQtDesktop;

// "scheme:" at the start: a letter, then letters, digits, '+', '-' or '.'.
// One letter is not taken for a scheme: that is how drive letters look.
bool HasScheme(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// "~" or "~user" at the start becomes that home folder; an unknown user keeps the text.
std::string ExpandHome(const std::string& text) {
  if (text.empty() || text[0] != '~') return text;
  const auto slash = text.find(PathDelim);
  const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    const char* env = std::getenv("HOME");
    if (env != nullptr && *env != 0) home = env;
  }
  if (home.empty()) {
    const passwd* pw = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) return text;
    home = pw->pw_dir;
  }
  return slash == std::string::npos ? home : home + text.substr(slash);
}

bool StartsWithWww(const std::string& text) {
  if (text.size() < 5) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != "www."[i]) return false;
  return true;
}

}  // namespace

TShellTarget ShellTargetFor(const std::string& text) {
  if (text.empty()) return {};
  if (text[0] == '~') return {TShellTarget::Path, ExpandFileName(ExpandHome(text))};
  if (text[0] == PathDelim || text[0] == '.') return {TShellTarget::Path, ExpandFileName(text)};
  if (HasScheme(text)) return {TShellTarget::Address, text};
  if (StartsWithWww(text)) return {TShellTarget::Address, "http://" + text};
  return {TShellTarget::Path, ExpandFileName(text)};
}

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
