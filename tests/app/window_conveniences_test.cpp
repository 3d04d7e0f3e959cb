// Dropping a folder or a file onto the window, Return in the folder box, and
// the folder dialog opening at the folder chosen last. The drops are sent to
// the control under the drop point, or its nearest parent that takes drops,
// as the window system delivers a file manager's drop; then the pending
// messages run.
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/folder_memory.h"
#include "platform/windowing/application.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::MainWindowTest;
using picvert::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kNoBmp = "没有需要转换的BMP位图文件！";

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "BM"; }

std::string WithoutSlash(std::string folder) {
  folder.pop_back();
  return folder;
}

QUrl FileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

class WindowConveniences : public MainWindowTest {
protected:
  void SetUp() override {
    form->Show();
    QApplication::processEvents();
  }

  // Drags the addresses to a point of the window (its own coordinates) and
  // drops them there: enter, move and drop reach the control under the point
  // that takes drops, or its nearest parent that does. True when the drop was
  // accepted.
  bool DropAt(const QList<QUrl>& urls, QPoint at) {
    QWidget* window = form->Widget();
    QWidget* target = window->childAt(at);
    if (target == nullptr) target = window;
    while (target != window && !(target->acceptDrops() && target->isEnabled())) target = target->parentWidget();
    const QPointF local = target->mapFrom(window, at);
    QMimeData mime;
    mime.setUrls(urls);
    // A file manager offers the addresses as text as well; an edit box would take that.
    QStringList lines;
    for (const QUrl& u : urls) lines << u.toString();
    mime.setText(lines.join("\n"));
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(local.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(local.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(local, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents();
    return drop.isAccepted();
  }

  QPoint CentreOf(TControl* control) const {
    QWidget* w = control->Widget();
    return w->mapTo(form->Widget(), w->rect().center());
  }

  void PressReturnInFolderBox() {
    form->EditPath->SetFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(form->EditPath->Widget(), &press);
  }

  void TypeInFolderBox(const QString& text) {
    form->EditPath->SetFocus();
    QWidget* edit = form->EditPath->Widget();
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(edit, &selectAll);
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(edit, &erase);
    for (QChar ch : text) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(edit, &key);
    }
  }
};

}  // namespace

TEST_F(WindowConveniences, DroppingAFolderAnywhereChoosesItAsTheDialogWould) {
  TempDir dir;
  Touch(dir.File("a.bmp"));
  Touch(dir.File("b.BMP"));
  // The list, the log, the start button, the folder box (which would paste text) and the panel.
  for (TControl* c : std::initializer_list<TControl*>{form->ListBox2, form->Memo1, form->Button3, form->EditPath,
                                                       form->Panel1, form->Label2}) {
    form->EditPath->SetText("");
    form->ListBox2->Items().Clear();
    ASSERT_TRUE(DropAt({FileUrl(WithoutSlash(dir.Path()))}, CentreOf(c))) << c->Name();
    EXPECT_EQ(form->EditPath->Text(), dir.Path()) << c->Name();
    auto names = form->ListBox2->Items().ToVector();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bmp", "b.BMP"})) << c->Name();
  }
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_TRUE(desktop.Browses.empty());
  EXPECT_TRUE(form->Memo1->Lines().ToVector().empty()) << "the drop pasted its address into the log";
}

TEST_F(WindowConveniences, DroppingAFileChoosesItsFolder) {
  TempDir dir;
  fs::create_directory(dir.File("图片"));
  const std::string folder = dir.File("图片");
  Touch(folder + "/x.bmp");
  Touch(folder + "/notes.txt");
  // The first of several items decides.
  ASSERT_TRUE(DropAt({FileUrl(folder + "/notes.txt"), FileUrl(dir.Path())}, CentreOf(form->ListBox2)));
  EXPECT_EQ(form->EditPath->Text(), folder + "/");
  EXPECT_EQ(form->ListBox2->Items().ToVector(), std::vector<std::string>{"x.bmp"});
}

TEST_F(WindowConveniences, FolderNamesThatAreNotUtf8ArriveByteForByte) {
  TempDir dir;
  const std::string odd = dir.File("caf\xE9");
  if (!fs::create_directory(odd)) GTEST_SKIP() << "file system refuses such names";
  Touch(odd + "/\xFF.bmp");
  // How a file manager writes such a name: each byte percent-encoded.
  const QUrl url(QString::fromStdString("file://" + WithoutSlash(dir.Path()) + "/caf%E9"));
  ASSERT_TRUE(DropAt({url}, CentreOf(form->ListBox2)));
  EXPECT_EQ(form->EditPath->Text(), odd + "/");
  EXPECT_EQ(form->ListBox2->Items().ToVector(), std::vector<std::string>{"\xFF.bmp"});
}

TEST_F(WindowConveniences, DroppedFolderWithoutBmpFilesSaysSo) {
  TempDir dir;
  Touch(dir.File("readme.txt"));
  ASSERT_TRUE(DropAt({FileUrl(dir.Path())}, CentreOf(form->Memo1)));
  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  EXPECT_EQ(desktop.MessageTexts(), std::vector<std::string>{kNoBmp});
}

TEST_F(WindowConveniences, WebAddressesAndDropsDuringARunAreRefused) {
  TempDir dir;
  Touch(dir.File("a.bmp"));
  form->EditPath->SetText("/kept/");
  EXPECT_FALSE(DropAt({QUrl("https://picvert.example.org/a.bmp")}, CentreOf(form->ListBox2)));
  EXPECT_FALSE(DropAt({QUrl("file://otherhost/share/a.bmp")}, CentreOf(form->ListBox2)));
  form->RunView().SetRunning(true);
  EXPECT_FALSE(DropAt({FileUrl(dir.Path())}, CentreOf(form->ListBox2)));
  EXPECT_FALSE(DropAt({FileUrl(dir.Path())}, CentreOf(form->EditPath)));
  form->RunView().SetRunning(false);
  EXPECT_EQ(form->EditPath->Text(), "/kept/");
  EXPECT_EQ(form->ListBox2->Items().Count(), 0);
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(WindowConveniences, ReturnInTheFolderBoxScansTheTypedFolder) {
  TempDir dir;
  Touch(dir.File("one.bmp"));
  form->ListBox2->Items().Add("stale.bmp");
  // Typed with trailing separators, the way a path is often pasted.
  TypeInFolderBox(QString::fromStdString(dir.Path() + "/"));
  PressReturnInFolderBox();
  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  EXPECT_EQ(form->ListBox2->Items().ToVector(), std::vector<std::string>{"one.bmp"});
  EXPECT_TRUE(desktop.Browses.empty());
  // Return again changes nothing: the folder text already names the folder.
  PressReturnInFolderBox();
  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  EXPECT_EQ(form->ListBox2->Items().ToVector(), std::vector<std::string>{"one.bmp"});

  TypeInFolderBox(QString::fromStdString(dir.Path() + "missing"));
  PressReturnInFolderBox();
  EXPECT_EQ(form->EditPath->Text(), dir.Path() + "missing/");
  EXPECT_EQ(form->ListBox2->Items().Count(), 0);
  EXPECT_EQ(desktop.MessageTexts(), std::vector<std::string>{kNoBmp});

  TypeInFolderBox("");
  PressReturnInFolderBox();
  EXPECT_EQ(desktop.MessageTexts().back(), "请首先选择目录！");
}

TEST_F(WindowConveniences, ReturnExpandsTheHomeFolder) {
  TempDir home;
  Touch(home.File("h.bmp"));
  const char* saved = std::getenv("HOME");
  const std::string previous = saved ? saved : "";
  setenv("HOME", WithoutSlash(home.Path()).c_str(), 1);
  TypeInFolderBox("~");
  PressReturnInFolderBox();
  setenv("HOME", previous.c_str(), 1);
  EXPECT_EQ(form->EditPath->Text(), home.Path());
  EXPECT_EQ(form->ListBox2->Items().ToVector(), std::vector<std::string>{"h.bmp"});
}

TEST_F(WindowConveniences, TheFolderDialogOpensAtTheFolderChosenLastEvenAfterARestart) {
  TempDir first, second, dropped;
  desktop.Answers.push_back(WithoutSlash(first.Path()));
  form->Button1->Click();
  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();
  ASSERT_EQ(desktop.Browses.size(), 2u);
  EXPECT_EQ(desktop.Browses[1].Root, WithoutSlash(first.Path()));

  // Dropped and typed folders are chosen folders too.
  ASSERT_TRUE(DropAt({FileUrl(dropped.Path())}, CentreOf(form->ListBox2)));
  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();
  EXPECT_EQ(desktop.Browses.back().Root, WithoutSlash(dropped.Path()));
  TypeInFolderBox(QString::fromStdString(second.Path()));
  PressReturnInFolderBox();
  desktop.Messages.clear();

  // A new window, as after the program was started again, reads it from the settings.
  form = std::make_unique<TfrmPicvert>();
  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();
  EXPECT_EQ(desktop.Browses.back().Root, WithoutSlash(second.Path()));

  // The real dialog opens there.
  SetDesktop(nullptr);
  QString shown;
  QTimer::singleShot(50, [&shown] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no folder dialog appeared";
    shown = dialog->directory().absolutePath();
    dialog->reject();
  });
  form->Button1->Click();
  SetDesktop(&desktop);
  EXPECT_EQ(shown.toStdString(), WithoutSlash(second.Path()));
}

TEST_F(WindowConveniences, AFolderThatIsGoneIsForgotten) {
  std::string gone;
  {
    TempDir dir;
    gone = WithoutSlash(dir.Path());
    desktop.Answers.push_back(gone);
    form->Button1->Click();
    EXPECT_EQ(RememberedFolder(), gone);
  }
  EXPECT_EQ(RememberedFolder(), "");
  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();
  EXPECT_EQ(desktop.Browses.back().Root, "");
  // A typed folder that isn't there is never remembered.
  TypeInFolderBox("/no/such/folder");
  PressReturnInFolderBox();
  EXPECT_EQ(RememberedFolder(), "");
}
