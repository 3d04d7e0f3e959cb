// The window's handlers against a scripted folder dialog and a recording
// desktop: folder choice and scan, opening in the desktop, the messages.
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/system/exceptions.h"
#include "platform/system/file_search.h"
#include "platform/windowing/application.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::MainWindowTest;
using picvert::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Expected message text for a folder with no BMP files, and the caption that every message box of
// the window carries.
const std::string kNoBmp = "没有需要转换的BMP位图文件！";
const std::string kTitle = "OmbrinPicvert批量转换工具";

// Only names matter to the scan, so two bytes of content are enough; binary mode keeps the bytes
// as written.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "BM"; }

// The folder's BMP files (not folders) in natural name order.
std::vector<std::string> BmpFilesInNaturalOrder(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() && MatchesMask(name, "*.bmp")) out.push_back(name);
  }
  std::sort(out.begin(), out.end(), NaturalLess);
  return out;
}

// Drops the last character. Every caller passes TempDir::Path(), which ends in a separator, so the
// dialog's answer arrives without one, as a folder dialog gives it; an empty string would be
// undefined for pop_back.
std::string WithoutSlash(std::string folder) {
  folder.pop_back();
  return folder;
}

}  // namespace

TEST_F(MainWindowTest, ChoosingAFolderListsItsBmpFilesOnly) {
  TempDir dir;
  for (const char* name : {"PHOTO.BMP", "b.bmp", ".hidden.bmp", "Mixed.Bmp", "notes.txt", "bmp", "c.bmp.txt"})
    Touch(dir.File(name));
  fs::create_directory(dir.File("x.bmp"));
  Touch(dir.File("x.bmp") + "/inner.bmp");

  // Each folder browse takes the next queued answer, so one answer is queued for each click.
  desktop.Answers.push_back(WithoutSlash(dir.Path()));
  form->Button1->Click();

  ASSERT_EQ(desktop.Browses.size(), 1u);
  EXPECT_EQ(desktop.Browses[0].Title, "选择BMP文件所在路径");
  EXPECT_EQ(desktop.Browses[0].Root, "");
  EXPECT_EQ(desktop.Browses[0].Owner, form.get());
  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  // The list keeps hidden names and matches the extension in any case. It leaves out "bmp",
  // "c.bmp.txt", the folder x.bmp and the file inside it, since the scan does not go into
  // subfolders. Order ignores case: ".hidden" before "b" before "Mixed" before "PHOTO".
  EXPECT_EQ(ListNames(), (std::vector<std::string>{".hidden.bmp", "b.bmp", "Mixed.Bmp", "PHOTO.BMP"}));
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(MainWindowTest, DoubleClickOnTheFolderBoxChoosesLikeTheButton) {
  TempDir dir;
  Touch(dir.File("one.bmp"));
  desktop.Answers.push_back(WithoutSlash(dir.Path()));
  form->EditPath->DblClick();
  ASSERT_EQ(desktop.Browses.size(), 1u);
  EXPECT_EQ(desktop.Browses[0].Title, "选择BMP文件所在路径");
  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  EXPECT_EQ(ListNames(), std::vector<std::string>{"one.bmp"});
}

// A null answer stands for Cancel in the dialog. The folder text, the list and the selected index
// 1 must all stay exactly as they were before the second click.
TEST_F(MainWindowTest, CancelLeavesTheEarlierChoiceExactly) {
  TempDir dir;
  Touch(dir.File("a.bmp"));
  Touch(dir.File("b.bmp"));
  desktop.Answers.push_back(WithoutSlash(dir.Path()));
  form->Button1->Click();
  form->ListBox2->SetItemIndex(1);
  const auto before = ListNames();

  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();

  EXPECT_EQ(form->EditPath->Text(), dir.Path());
  EXPECT_EQ(ListNames(), before);
  EXPECT_EQ(form->ListBox2->ItemIndex(), 1);
  EXPECT_TRUE(desktop.Messages.empty());
}

// Cancel on a window with no earlier choice leaves hand-typed text alone and does not scan it.
TEST_F(MainWindowTest, CancelOnAFreshWindowKeepsTypedText) {
  form->EditPath->SetText("typed by hand");
  desktop.Answers.push_back(std::nullopt);
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), "typed by hand");
  EXPECT_EQ(form->ListBox2->Items().Count(), 0);
  EXPECT_TRUE(desktop.Messages.empty());
}

// Both answers are queued up front and taken in order. The second folder replaces the list; it
// does not append, unlike searchpath below.
TEST_F(MainWindowTest, SecondFolderReplacesTheList) {
  TempDir first, second;
  Touch(first.File("old1.bmp"));
  Touch(first.File("old2.bmp"));
  Touch(second.File("new.BMP"));
  desktop.Answers.push_back(WithoutSlash(first.Path()));
  desktop.Answers.push_back(WithoutSlash(second.Path()));
  form->Button1->Click();
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), second.Path());
  EXPECT_EQ(ListNames(), std::vector<std::string>{"new.BMP"});
}

// A folder named like a BMP file does not count. The folder text still changes to the new folder,
// the old list is cleared, and exactly one message is shown.
TEST_F(MainWindowTest, FolderWithoutBmpFilesSaysSoAndKeepsTheFolderText) {
  TempDir withFiles, empty;
  Touch(withFiles.File("a.bmp"));
  Touch(empty.File("readme.txt"));
  fs::create_directory(empty.File("only-a-folder.bmp"));
  desktop.Answers.push_back(WithoutSlash(withFiles.Path()));
  desktop.Answers.push_back(WithoutSlash(empty.Path()));
  form->Button1->Click();
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), empty.Path());
  EXPECT_EQ(form->ListBox2->Items().Count(), 0);
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Text, kNoBmp);
  EXPECT_EQ(desktop.Messages[0].Caption, kTitle);
}

// The dialog's answer names a folder that does not exist. The separator is still added and the
// same no-BMP message is shown.
TEST_F(MainWindowTest, MissingFolderListsNothingAndSaysSo) {
  TempDir dir;
  desktop.Answers.push_back(dir.Path() + "gone");
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), dir.Path() + "gone/");
  EXPECT_EQ(desktop.MessageTexts(), std::vector<std::string>{kNoBmp});
}

// A separator is added without checking for one already there: "/tmp/x/" becomes "/tmp/x//". The
// scan still finds a.bmp.
TEST_F(MainWindowTest, FolderPathEndingInASeparatorGetsASecondOne) {
  TempDir dir;
  Touch(dir.File("a.bmp"));
  desktop.Answers.push_back(dir.Path());
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), dir.Path() + "/");
  EXPECT_EQ(ListNames(), std::vector<std::string>{"a.bmp"});
}

// The root answer "/" likewise becomes "//". The test is skipped where the root folder cannot be
// written; the process id keeps the file name from clashing with other runs.
TEST_F(MainWindowTest, RootFolderGivesTwoSeparatorsAndStillLists) {
  const std::string name = "picvert-root-test-" + std::to_string(getpid()) + ".BMP";
  const std::string path = "/" + name;
  {
    std::ofstream out(path, std::ios::binary);
    if (!out) GTEST_SKIP() << "the root folder is not writable here";
    out << "BM";
  }
  // The destructor removes the test file on every way out of the test after this point, failed
  // expectations included.
  struct Remove {
    std::string p;
    ~Remove() { std::remove(p.c_str()); }
  } cleanup{path};

  desktop.Answers.push_back("/");
  form->Button1->Click();
  EXPECT_EQ(form->EditPath->Text(), "//");
  const auto names = ListNames();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  // The root may hold other BMP files on a given machine, so the whole list is compared with the
  // reference listing instead of a fixed list.
  EXPECT_EQ(names, BmpFilesInNaturalOrder("/"));
  EXPECT_TRUE(desktop.Messages.empty());
}

// The name holds bytes that are not valid UTF-8. Both the list and the run view must give back the
// same bytes, not replacement characters.
TEST_F(MainWindowTest, FileNamesThatAreNotUtf8ComeBackByteForByte) {
  TempDir dir;
  const std::string odd = "caf\xE9-\xFF.bmp";
  if (!std::ofstream(dir.File(odd), std::ios::binary)) GTEST_SKIP() << "file system refuses such names";
  desktop.Answers.push_back(WithoutSlash(dir.Path()));
  form->Button1->Click();
  EXPECT_EQ(ListNames(), std::vector<std::string>{odd});
  EXPECT_EQ(form->RunView().Entry(0), odd);
}

// searchpath adds to the items already there and adds the separator itself. An empty path adds
// nothing, so the count stays at 2.
TEST_F(MainWindowTest, SearchpathAppendsAndAddsTheMissingSeparator) {
  TempDir dir;
  Touch(dir.File("a.bmp"));
  form->ListBox2->Items().Add("kept.bmp");
  form->searchpath(WithoutSlash(dir.Path()));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"kept.bmp", "a.bmp"}));
  form->searchpath("");
  EXPECT_EQ(form->ListBox2->Items().Count(), 2);
}

// With empty folder text, Button4 shows the select-a-folder message and hands nothing to the
// desktop.
TEST_F(MainWindowTest, OpenFolderNeedsAFolderText) {
  form->Button4->Click();
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Text, "请首先选择目录！");
  EXPECT_EQ(desktop.Messages[0].Caption, kTitle);
  EXPECT_TRUE(desktop.Opened.empty());
}

TEST_F(MainWindowTest, OpenFolderHandsTheTextOverUnchanged) {
  TempDir dir;
  desktop.Answers.push_back(WithoutSlash(dir.Path()));
  form->Button1->Click();
  // The chosen folder is empty, so the scan has already shown the no-BMP message. It is cleared so
  // that the final check covers only Button4.
  desktop.Messages.clear();
  form->Button4->Click();
  // The text is handed over as it is, with no existence check and no separator added. The typed
  // file path and the 300-character folder name below show this.
  EXPECT_EQ(desktop.Opened, std::vector<std::string>{dir.Path()});

  const std::string typed = "/no/such/place/报告.txt";
  form->EditPath->SetText(typed);
  form->Button4->Click();
  const std::string deep = "/" + std::string(300, 'd') + "/深/";
  form->EditPath->SetText(deep);
  form->Button4->Click();
  ASSERT_EQ(desktop.Opened.size(), 3u);
  EXPECT_EQ(desktop.Opened[1], typed);
  EXPECT_EQ(desktop.Opened[2], deep);
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(MainWindowTest, LinkLabelOpensTheMakersPage) {
  form->Label4->Click();
  EXPECT_EQ(desktop.Opened, std::vector<std::string>{"https://picvert.example.org/"});
  // IsWebAddress accepts the maker's address but not a plain path or a drive-letter path.
  EXPECT_TRUE(IsWebAddress(desktop.Opened[0]));
  EXPECT_FALSE(IsWebAddress("/home/user/photos/"));
  EXPECT_FALSE(IsWebAddress("C:/x"));
}

// With OpenSucceeds false, each attempt is still recorded, and each failure gives its own message
// quoting the target, under the window's title.
TEST_F(MainWindowTest, OpeningWithoutALauncherSaysSoInAMessageBox) {
  desktop.OpenSucceeds = false;
  form->EditPath->SetText("/data/照片/");
  form->Button4->Click();
  form->Label4->Click();
  EXPECT_EQ(desktop.Opened, (std::vector<std::string>{"/data/照片/", "https://picvert.example.org/"}));
  ASSERT_EQ(desktop.Messages.size(), 2u);
  EXPECT_EQ(desktop.Messages[0].Text, "无法打开“/data/照片/”：没有找到能打开它的程序。");
  EXPECT_EQ(desktop.Messages[1].Text, "无法打开“https://picvert.example.org/”：没有找到能打开它的程序。");
  for (const auto& m : desktop.Messages) EXPECT_EQ(m.Caption, kTitle);
}

// An empty list stops the run before anything is logged, so the memo stays empty and the progress
// stays at 0/0.
TEST_F(MainWindowTest, StartWithAnEmptyListSaysSoAndLogsNothing) {
  form->Button3->Click();
  EXPECT_EQ(desktop.MessageTexts(), std::vector<std::string>{"没有选择需要转换的文件！"});
  EXPECT_EQ(form->Memo1->Lines().Count(), 0);
  EXPECT_EQ(form->Label3->Caption(), "0/0");
}

TEST_F(MainWindowTest, ExitButtonClosesTheWindow) {
  form->Show();
  form->Button2->Click();
  EXPECT_FALSE(form->Visible());
}

// RunView is the window state as the batch run sees it. Entry checks its index and throws
// Exception for 2 and for -1.
TEST_F(MainWindowTest, RunViewReadsAndWritesTheWindowState) {
  TBatchView& view = form->RunView();
  form->EditPath->SetText("/typed/");
  form->ListBox2->Items().Add("a.bmp");
  form->ListBox2->Items().Add("b.bmp");
  EXPECT_EQ(view.FolderText(), "/typed/");
  EXPECT_EQ(view.EntryCount(), 2);
  EXPECT_EQ(view.Entry(1), "b.bmp");
  EXPECT_THROW(view.Entry(2), Exception);
  EXPECT_THROW(view.Entry(-1), Exception);

  view.AppendLog("开始转换!");
  view.AppendLog("批量转换结束！");
  EXPECT_EQ(form->Memo1->Lines().ToVector(), (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  // Progress and selection reach the screen when messages run, and the last
  // state always by the run's end.
  view.SetProgressText("1/2");
  // Progress text and selection reach the controls only when ProcessMessages runs, or at the
  // latest on SetRunning(false), as the checks after each step show.
  view.SelectEntry(0);
  view.ProcessMessages();
  EXPECT_EQ(form->Label3->Caption(), "1/2");
  EXPECT_EQ(form->ListBox2->ItemIndex(), 0);
  view.SetProgressText("2/2");
  view.SelectEntry(1);
  view.SetRunning(false);
  EXPECT_EQ(form->Label3->Caption(), "2/2");
  EXPECT_EQ(form->ListBox2->ItemIndex(), 1);

  // While running, the folder box and the choose, start and open buttons are disabled. Button2
  // stays enabled so the run can still be stopped.
  view.SetRunning(true);
  for (TControl* c : {static_cast<TControl*>(form->EditPath), static_cast<TControl*>(form->Button1),
                      static_cast<TControl*>(form->Button3), static_cast<TControl*>(form->Button4)})
    EXPECT_FALSE(c->Enabled()) << c->Name();
  EXPECT_TRUE(form->Button2->Enabled());
  view.SetRunning(false);
  EXPECT_TRUE(form->Button1->Enabled());
  view.ProcessMessages();

  form->Show();
  // StopRequested stays false until Button2 is clicked on the shown window.
  EXPECT_FALSE(view.StopRequested());
  form->Button2->Click();
  EXPECT_TRUE(view.StopRequested());

  view.ShowMessage("x");
  EXPECT_EQ(desktop.Messages.back().Caption, kTitle);
}

// An exception that escapes a handler is shown with its message and the title caption.
TEST_F(MainWindowTest, AnExceptionEscapingAHandlerIsShownAndTheWindowGoesOn) {
  form->Button3->OnClick = [](TObject*) { throw EReadError(); };
  form->Button3->Click();
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Text, "Stream read error");
  EXPECT_EQ(desktop.Messages[0].Caption, kTitle);

  // EAbort is silent: the message count stays at one.
  form->Button3->OnClick = [](TObject*) { throw EAbort(); };
  form->Button3->Click();
  EXPECT_EQ(desktop.Messages.size(), 1u);

  // Button4 still gives its own message, so the window kept working after both exceptions.
  form->Button4->Click();
  EXPECT_EQ(desktop.Messages.back().Text, "请首先选择目录！");
}

TEST_F(MainWindowTest, TypedFolderTextIsWhatTheHandlersUse) {
  form->EditPath->SetText("/chosen/earlier/");
  form->Show();
  form->EditPath->SetFocus();
  QWidget* edit = form->EditPath->Widget();
  // Ctrl+A selects the earlier text so the typed keys replace it. Key code 0 with only text
  // inserts each character, CJK ones included.
  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(edit, &selectAll);
  for (QChar ch : QString("/typed/目录")) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &key);
  }
  EXPECT_EQ(form->EditPath->Text(), "/typed/目录");
  form->Button4->Click();
  // Button4 hands over the edit's current typed text, not the earlier value set in code.
  EXPECT_EQ(desktop.Opened, std::vector<std::string>{"/typed/目录"});
}
