// The Qt desktop itself: the message box and the folder dialog, inspected
// and answered from inside their own modal loops.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/windowing/application.h"
#include "platform/windowing/desktop.h"
#include "platform/windowing/folder_places.h"
#include "platform/system/sysutils.h"
#include "tests/support/temp_dir.h"

using namespace picvert;

namespace {

// Runs the check on the modal window once it is up; closes it if the check didn't.
void WhenModalShows(std::function<void(QWidget*)> check) {
  // After 50 ms the timer fires inside the modal loop. An ASSERT here leaves only this lambda, not
  // the test, so a missing window fails the test without stopping it.
  QTimer::singleShot(50, [check] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr) << "no modal window appeared";
    check(modal);
    // Closing a window the check left open lets the modal call return instead of hanging the test.
    if (modal->isVisible()) modal->close();
  });
}

// Takes the addresses the desktop is handed, in place of the system's handlers.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  // Registers this object for each scheme, so QDesktopServices::openUrl calls Take, by name, in
  // place of the system's handler.
  UrlRecorder() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "Take");
  }
  // Unregistering keeps later opens from calling into a destroyed object.
  ~UrlRecorder() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Q_INVOKABLE is what lets QDesktopServices find and call Take through its name.
  Q_INVOKABLE void Take(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
  std::vector<std::string> urls;

private:
  static constexpr const char* kSchemes[] = {"file", "http", "https", "mailto", "ftp"};
};

// Strips every trailing '/' but keeps a lone root; for example, "/tmp/x//" becomes "/tmp/x", and
// "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

TEST(QtDesktop, TextsGoToTheDesktopAsAddressesOrAbsolutePaths) {
  // getenv is checked for null before it is turned into a string.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ASSERT_FALSE(home.empty());
  // ExpandFileName("x") gives the current folder plus "/x"; cutting the last two characters leaves
  // the folder, so "/work/x" becomes "/work".
  const std::string here = ExpandFileName("x").substr(0, ExpandFileName("x").size() - 2);
  const struct {
    std::string text, url;
  } cases[] = {
      {"https://picvert.example.org/", "https://picvert.example.org/"},
      {"mailto:x@y.org", "mailto:x@y.org"},
      {"ftp://host/dir", "ftp://host/dir"},
      {"www.example.com", "http://www.example.com"},
      {"WWW.Example.com/a", "http://www.example.com/a"},
      {"/data/photos/", "file:///data/photos/"},
      {"/data/photos/./x/..", "file:///data/photos"},
      {"~/Pictures", "file://" + home + "/Pictures"},
      {"~", "file://" + home},
      {"photos/2024", "file://" + here + "/photos/2024"},
      {"./a:b", "file://" + here + "/a:b"},
      {"www", "file://" + here + "/www"},
  };
  UrlRecorder recorder;
  for (const auto& c : cases) {
    recorder.urls.clear();
    Desktop().Open(c.text);
    // Each text must produce exactly one address.
    EXPECT_EQ(recorder.urls, std::vector<std::string>{c.url}) << c.text;
  }
  recorder.urls.clear();
  Desktop().Open("");
  EXPECT_TRUE(recorder.urls.empty()) << "an empty text names nothing";
}

TEST(QtDesktop, MessageBoxHasTheTextOneOkButtonNoIconAndIsCentred) {
  ASSERT_EQ(&Desktop(), SetDesktop(nullptr));
  bool seen = false;
  WhenModalShows([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->text(), QString("没有需要转换的BMP位图文件！"));
    EXPECT_EQ(box->windowTitle(), QString("OmbrinPicvert批量转换工具"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(box->button(QMessageBox::Ok)->icon().isNull());
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QString("确定")) << "the window system speaks Chinese too";
    EXPECT_TRUE(box->isModal());
    const QPoint centre = box->screen()->availableGeometry().center();
    // Up to 2 pixels of Manhattan distance is allowed for rounding when the box is centred.
    EXPECT_LE((box->frameGeometry().center() - centre).manhattanLength(), 2);
    // Clicking Ok ends the modal loop, so ShowMessage returns and the timer finds the box already
    // hidden.
    box->button(QMessageBox::Ok)->click();
  });
  ShowMessage("没有需要转换的BMP位图文件！");
  // `seen` shows that the check ran on a message box rather than on some other modal window.
  EXPECT_TRUE(seen);
}

TEST(QtDesktop, FolderDialogShowsFoldersOnlyAndReturnsTheChoice) {
  picvert::testing::TempDir dir;
  std::filesystem::create_directory(dir.File("chosen"));
  const std::string target = dir.File("chosen");
  bool seen = false;
  WhenModalShows([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->windowTitle(), QString("选择BMP文件所在路径"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // The dialog's own texts come in Chinese, as the rest of the window.
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QStringList texts;
    for (QAbstractButton* b : buttons->buttons()) texts << b->text();
    for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
      if (auto* l = dialog->findChild<QLabel*>(label)) texts << l->text();
    // Five texts: the two dialog buttons plus the three labels; a missing label lowers the count.
    ASSERT_EQ(texts.size(), 5);
    for (const QString& t : texts) {
      // No run of two Latin letters is allowed, and at least one CJK ideograph is required.
      EXPECT_FALSE(t.contains(QRegularExpression("[A-Za-z]{2,}"))) << t.toStdString();
      EXPECT_TRUE(t.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]"))) << t.toStdString();
    }
    // With nothing selected, the folder on show is the choice.
    dialog->setDirectory(QString::fromStdString(target));
    // accept is a slot, so it can be invoked by name.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // The "stale" value shows that a successful browse overwrites the output.
  std::string folder = "stale";
  EXPECT_TRUE(Desktop().BrowseForFolder(nullptr, "选择BMP文件所在路径", "", folder));
  EXPECT_TRUE(seen);
  EXPECT_EQ(folder, target);

  WhenModalShows([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(Desktop().BrowseForFolder(nullptr, "选择BMP文件所在路径", dir.Path(), folder));
  // A cancelled browse clears the output to empty rather than leaving the old choice.
  EXPECT_EQ(folder, "");
}

TEST(QtDesktop, FolderDialogOffersTheUsersPlacesAndStartsAtHomeOrTheGivenFolder) {
  // The tests' own home and settings (set for the whole program); the user's
  // folder settings name a desktop and a pictures folder as a Chinese desktop
  // does, the second with a long name.
  const std::string home = std::getenv("HOME");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  // Requires HOME to be a throwaway folder, since the test creates folders and a settings file in
  // it.
  ASSERT_TRUE(home.starts_with("/tmp/picvert-home-")) << home;
  const std::string desktopFolder = home + "/桌面";
  const std::string pictures = home + "/图片 照片 和 扫描件 的 文件夹";
  std::filesystem::create_directories(desktopFolder);
  std::filesystem::create_directories(pictures);
  const std::string userDirs = config + "/user-dirs.dirs";
  // Written in the XDG user-dirs format, where $HOME is expanded by whoever reads the file.
  std::ofstream(userDirs) << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_PICTURES_DIR=\"$HOME/图片 照片 和 扫描件 的 文件夹\"\n";
  picvert::testing::TempDir dir;
  // The trailing slash is removed to match QDir::absolutePath, which has none.
  const std::string start = WithoutTrailingSlash(dir.Path());

  // An empty root must open at home; a given root must open at that folder.
  for (const std::string& root : {std::string(), start}) {
    bool seen = false;
    WhenModalShows([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      seen = true;
      QList<QUrl> expected;
      for (const std::string& place : FolderDialogPlaces()) expected << QUrl::fromLocalFile(QString::fromStdString(place));
      EXPECT_EQ(dialog->sidebarUrls(), expected);
      ASSERT_GE(expected.size(), 4);
      EXPECT_EQ(expected[0].toLocalFile().toStdString(), home);
      EXPECT_EQ(expected[1].toLocalFile().toStdString(), desktopFolder);
      EXPECT_EQ(expected[2].toLocalFile().toStdString(), pictures);
      EXPECT_EQ(expected[3].toLocalFile().toStdString(), "/");
      EXPECT_EQ(dialog->directory().absolutePath().toStdString(), root.empty() ? home : root);
      // Every place's name shows in full beside its icon.
      auto* sidebar = dialog->findChild<QListView*>("sidebar");
      ASSERT_NE(sidebar, nullptr);
      const QFontMetrics metrics(sidebar->font());
      // Falls back to the style's small icon size when the view sets none.
      const int icon = sidebar->iconSize().isValid() ? sidebar->iconSize().width()
                                                     : sidebar->style()->pixelMetric(QStyle::PM_SmallIconSize);
      for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QString name = sidebar->model()->index(row, 0).data().toString();
        // The icon plus the name's width must fit the viewport; the long pictures name is the one
        // that tests this.
        EXPECT_LE(icon + metrics.horizontalAdvance(name), sidebar->viewport()->width()) << name.toStdString();
      }
      // Rejecting makes BrowseForFolder return false, as checked below.
      static_cast<QDialog*>(w)->reject();
    });
    std::string folder;
    EXPECT_FALSE(Desktop().BrowseForFolder(nullptr, "选择BMP文件所在路径", root, folder));
    EXPECT_TRUE(seen) << root;
  }
  // Removing the settings file restores the default user folders for later tests.
  std::filesystem::remove(userDirs);
}

#include "qt_desktop_test.moc"
