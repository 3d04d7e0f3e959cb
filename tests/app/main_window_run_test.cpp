// The start button's run through the real window: the log, the progress, the
// selection, the controls shielded during the run, and a close in mid-run.
#include <QTimer>

#include "jpeg/jpeg_image.h"
#include "tests/app/window_fixture.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::MainWindowTest;
using picvert::testing::NumberedName;
using picvert::testing::TempDir;

namespace {

// Twenty pixels of one colour fill the 5×4 image, so width times height must match the count given
// to assign.
std::vector<uint8_t> SmallBmp() {
  BmpSpec spec;
  spec.width = 5;
  spec.height = 4;
  spec.pixels.assign(20, 0x2080C0);
  return picvert::testing::WriteBmp(spec);
}

// Checks only the JPEG start-of-image marker 0xFF 0xD8 and that the file is longer than four
// bytes; the rest of the data is not inspected.
bool IsJpeg(const std::vector<uint8_t>& b) { return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8; }

class WindowRun : public MainWindowTest {
protected:
  // The JPEG unit is set up in the constructor and torn down in the destructor, so it brackets
  // every test in this fixture.
  WindowRun() { InitializeJpegUnit(); }
  ~WindowRun() override { FinalizeJpegUnit(); }

  // Puts the folder text and list names in place directly without scanning the folder, so a test
  // can list any file it wrote, valid or broken.
  void Choose(const std::vector<std::string>& names) {
    form->EditPath->SetText(dir.Path());
    for (const auto& n : names) form->ListBox2->Items().Add(n);
  }

  TempDir dir;
};

}  // namespace

TEST_F(WindowRun, ThreeFilesWithTheSecondBrokenFillTheLogAsTheRunGoes) {
  dir.Write("a.bmp", SmallBmp());
  // Starts with the "BM" signature but holds only five bytes, so this conversion fails; the log
  // line names it by folder text plus file name.
  dir.Write("b.bmp", {'B', 'M', 1, 2, 3});
  dir.Write("PHOTO.BMP", SmallBmp());
  Choose({"a.bmp", "b.bmp", "PHOTO.BMP"});

  form->Button3->Click();

  EXPECT_EQ(form->Memo1->Lines().ToVector(),
            (std::vector<std::string>{"开始转换!",
                                      "转换：" + dir.Path() + "b.bmp发生错误，可能该文件不是正确的位图文件。",
                                      "批量转换结束！"}));
  // The count includes the broken file: three of three were processed, not three converted.
  EXPECT_EQ(form->Label3->Caption(), "3/3");
  // The selection ends on the last item, index 2, having followed the run.
  EXPECT_EQ(form->ListBox2->ItemIndex(), 2);
  EXPECT_TRUE(IsJpeg(dir.Read("a.JPG")));
  EXPECT_TRUE(IsJpeg(dir.Read("PHOTO.JPG")));
  EXPECT_FALSE(dir.Exists("b.JPG"));
  // A broken file is reported only in the log; no message box appears.
  EXPECT_TRUE(desktop.Messages.empty());

  // A second run appends below the first and writes the same files again.
  auto first = dir.Read("a.JPG");
  form->Button3->Click();
  EXPECT_EQ(form->Memo1->Lines().Count(), 6);
  EXPECT_EQ(form->Memo1->Lines().ToVector()[3], "开始转换!");
  // The second run overwrites a.JPG with the same bytes.
  EXPECT_EQ(dir.Read("a.JPG"), first);
}

TEST_F(WindowRun, ControlsThatCouldStartAnotherRunRestDuringIt) {
  dir.Write("a.bmp", SmallBmp());
  dir.Write("b.bmp", SmallBmp());
  Choose({"a.bmp", "b.bmp"});
  std::vector<bool> during;
  // Runs in the message pump after the first file.
  QObject pending;
  // With a zero delay, this runs the first time the run lets messages through; `pending` ties the
  // call to this scope, so it is dropped if it never fires.
  QTimer::singleShot(0, &pending, [&] {
    for (TControl* c : {static_cast<TControl*>(form->EditPath), static_cast<TControl*>(form->Button1),
                        static_cast<TControl*>(form->Button3), static_cast<TControl*>(form->Button4)})
      during.push_back(c->Enabled());
    during.push_back(form->Button2->Enabled());
  });
  form->Button3->Click();
  // Button2 stays enabled during the run, so it can still be clicked mid-run, as the closing test
  // does.
  EXPECT_EQ(during, (std::vector<bool>{false, false, false, false, true}));
  for (TControl* c : {static_cast<TControl*>(form->EditPath), static_cast<TControl*>(form->Button1),
                      static_cast<TControl*>(form->Button3), static_cast<TControl*>(form->Button4)})
    EXPECT_TRUE(c->Enabled());
}

TEST_F(WindowRun, FocusGoesBackToTheControlThatHadItBeforeTheRun) {
  dir.Write("a.bmp", SmallBmp());
  Choose({"a.bmp"});
  // Showing the window lets its controls take focus.
  form->Show();
  for (TControl* start : {static_cast<TControl*>(form->Button3), static_cast<TControl*>(form->EditPath),
                          static_cast<TControl*>(form->ListBox2)}) {
    SCOPED_TRACE(start->Name());
    start->SetFocus();
    ASSERT_EQ(form->FocusedControl(), start);
    // The look at the focus belongs to this run: a call still pending after it is dropped.
    QObject thisRun;
    bool looked = false;
    TControl* during = nullptr;
    // `thisRun` is destroyed at the end of each pass, which cancels this call if it has not yet
    // fired and keeps it from firing in a later pass.
    QTimer::singleShot(0, &thisRun, [&] {
      looked = true;
      during = form->FocusedControl();
    });
    form->Button3->Click();
    ASSERT_TRUE(looked) << "the window's messages ran during the run";
    EXPECT_NE(during, form->Button3) << "a disabled button keeps no focus";
    EXPECT_EQ(form->FocusedControl(), start);
  }
}

TEST_F(WindowRun, ClosingDuringARunStartsNoNewFile) {
  // Forty files make the run long enough for the queued click to arrive before the last file
  // starts.
  constexpr int kFiles = 40;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(NumberedName("f", 100 + i, ".bmp"));
    dir.Write(names.back(), SmallBmp());
  }
  Choose(names);
  form->Show();
  QObject pending;
  // The close click is queued and lands in the first message pump during the run.
  QTimer::singleShot(0, &pending, [&] { form->Button2->Click(); });
  form->Button3->Click();
  // A close adds no log line of its own: only the opening and closing lines appear.
  EXPECT_EQ(form->Memo1->Lines().ToVector(), (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  // The files that were in flight finished whole; the rest never started.
  int converted = 0;
  while (converted < kFiles && dir.Exists(NumberedName("f", 100 + converted, ".JPG"))) ++converted;
  // At least one file left unconverted shows that the close stopped the run.
  EXPECT_LT(converted, kFiles);
  for (int i = converted; i < kFiles; ++i) EXPECT_FALSE(dir.Exists(NumberedName("f", 100 + i, ".JPG"))) << i;
  for (int i = 0; i < converted; ++i) EXPECT_TRUE(IsJpeg(dir.Read(NumberedName("f", 100 + i, ".JPG")))) << i;
  EXPECT_FALSE(form->Visible());
}

TEST_F(WindowRun, FolderTextTypedWithoutItsSeparatorStillConverts) {
  // A folder text typed without its separator: the run inserts one.
  dir.Write("a.bmp", SmallBmp());
  std::string typed = dir.Path();
  // Drops the trailing separator that dir.Path() ends with.
  typed.pop_back();
  form->EditPath->SetText(typed);
  form->ListBox2->Items().Add("a.bmp");
  form->Button3->Click();
  EXPECT_TRUE(IsJpeg(dir.Read("a.JPG")));
}
