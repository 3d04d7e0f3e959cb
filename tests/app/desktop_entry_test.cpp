// The windows' tie to the desktop's menu entry: its name, and the icon from
// the icon theme or, where the theme lacks it, from the built-in pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/windowing/application.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::TempDir;

namespace {

// QImage::save does not create folders, so the parent folder is made first. The ASSERT_TRUE only
// leaves this helper, but the failure and the path are still reported against the running test.
void WritePicture(const std::string& path, int size, Qt::GlobalColor colour) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QImage picture(size, size, QImage::Format_ARGB32);
  picture.fill(colour);
  ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
}

// A theme of one folder, as the desktop's own hicolor theme is laid out.
void WriteTheme(const TempDir& dir, const std::string& icon) {
  std::filesystem::create_directories(dir.File("icons/hicolor"));
  // The theme lists a single 32x32 applications folder of Threshold type, and the icon lookup
  // searches only folders named in index.theme, so the red picture below is the only icon this
  // theme can supply.
  std::ofstream(dir.File("icons/hicolor/index.theme")) << "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n"
                                                           "[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n";
  WritePicture(dir.File("icons/hicolor/32x32/apps/" + icon + ".png"), 32, Qt::red);
}

// Samples the middle pixel of the icon drawn at the given size, for example pixel (16, 16) at
// 32x32, so the red theme picture and the blue built-in pictures can be told apart.
QColor Centre(const QIcon& icon, QSize size) { return icon.pixmap(size).toImage().pixelColor(size.width() / 2, size.height() / 2); }

class DesktopEntry : public ::testing::Test {
protected:
  // Theme search paths and theme name are process-wide, and one window system serves the whole
  // test program. They are saved here and put back in the destructor so later tests see the
  // original theme.
  DesktopEntry() : searchPaths_(QIcon::themeSearchPaths()), theme_(QIcon::themeName()) {
    WritePicture(builtIn.File("16x16.png"), 16, Qt::blue);
    WritePicture(builtIn.File("48x48.png"), 48, Qt::blue);
    WriteTheme(themes, "org.example.picvert-test");
    // The temporary icons folder becomes the only search path, so no system theme can answer in
    // place of the test theme.
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.File("icons"))});
    QIcon::setThemeName("hicolor");
  }
  ~DesktopEntry() override {
    QIcon::setThemeSearchPaths(searchPaths_);
    QIcon::setThemeName(theme_);
    QApplication::setWindowIcon(QIcon());
    QGuiApplication::setDesktopFileName(QString());
  }

  TempDir builtIn, themes;

private:
  QStringList searchPaths_;
  QString theme_;
};

}  // namespace

TEST_F(DesktopEntry, TheThemesIconComesFirst) {
  Application().SetDesktopEntry("org.example.picvert-test", builtIn.Path());
  EXPECT_EQ(QGuiApplication::desktopFileName(), "org.example.picvert-test");
  const QIcon icon = QApplication::windowIcon();
  // A single 32x32 size shows the theme icon is used on its own, with the built-in 16 and 48 pixel
  // pictures left out.
  EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
  EXPECT_EQ(Centre(icon, QSize(32, 32)), QColor(Qt::red));
}

TEST_F(DesktopEntry, WithoutItInTheThemeTheBuiltInPicturesServeInEverySize) {
  Application().SetDesktopEntry("org.example.picvert-absent", builtIn.Path());
  EXPECT_EQ(QGuiApplication::desktopFileName(), "org.example.picvert-absent");
  const QIcon icon = QApplication::windowIcon();
  QList<QSize> sizes = icon.availableSizes();
  // The order of availableSizes is not relied upon; sorting by width is enough because every
  // picture is square.
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, (QList<QSize>{QSize(16, 16), QSize(48, 48)}));
  EXPECT_EQ(Centre(icon, QSize(48, 48)), QColor(Qt::blue));
}
