// The main window as the layout table makes it: geometry, frame, captions,
// fonts, colours, the skin, the tab order and the first focus.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "tests/app/window_fixture.h"

using namespace picvert;
using picvert::testing::MainWindowTest;

namespace {

// The maker's address expected in the window caption, in the link label and from
// MakerWebAddressText.
const char* const kAddress = "https://picvert.example.org/";

// A missing control records a failure carrying its name and returns null.
TControl* Control(TForm& form, const char* name) {
  auto* c = form.Find<TControl>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Activation and focus arrive as events, so they are processed before the caller checks focus or
// geometry.
void ShowAndActivate(TForm& form) {
  form.Show();
  QWidget* w = form.Widget();
  w->activateWindow();
  QApplication::setActiveWindow(w);
  QApplication::processEvents();
}

// Press and release go straight to the focused widget. The pending events are then processed so
// any focus change or click they start has taken place. The ASSERT leaves only this helper.
void PressKey(int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
  QApplication::processEvents();
}

// Lets messages run until the condition holds or a second has passed.
template <class Condition>
bool WaitFor(Condition done) {
  // Up to 100 rounds of about 10 ms each, so roughly a second. The condition is checked once more
  // at the end, so becoming true in the last round still counts.
  for (int i = 0; i < 100 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return done();
}

std::string FocusedName() {
  QWidget* w = QApplication::focusWidget();
  return w ? w->objectName().toStdString() : std::string("(none)");
}

QColor PixelAt(TControl* c, int x, int y) { return c->Widget()->grab().toImage().pixelColor(x, y); }

// The control drawn over white, so that see-through parts compare alike.
QImage OnWhite(TControl* c) {
  // Only DrawChildren is passed, without the window background flag, so see-through parts keep the
  // white fill. That makes a skinned button and one from a plain window comparable whatever lies
  // behind them.
  QImage image(c->Widget()->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  c->Widget()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace

TEST_F(MainWindowTest, ControlsStandWhereTheTableSays) {
  struct Row {
    const char* name;
    TBounds bounds;
  };
  // Bounds are relative to each control's parent, so ListBox2 at (2, 14) sits inside GroupBox1 and
  // Memo1 inside GroupBox2.
  const Row rows[] = {
      {"Panel1", {0, 0, 862, 41}},       {"EditPath", {104, 10, 353, 20}}, {"Button1", {464, 9, 72, 22}},
      {"Button2", {760, 9, 72, 22}},     {"Button4", {552, 9, 90, 22}},    {"GroupBox1", {0, 41, 296, 405}},
      {"ListBox2", {2, 14, 292, 389}},   {"Button3", {488, 81, 169, 48}},  {"GroupBox2", {320, 192, 529, 217}},
      {"Memo1", {2, 14, 525, 201}},
  };
  for (const Row& r : rows) EXPECT_EQ(Control(*form, r.name)->BoundsRect(), r.bounds) << r.name;

  // Labels keep their place; their size follows their text, which is never cut.
  const Row labels[] = {{"Label1", {8, 14, 84, 12}},
                        {"Label2", {320, 160, 60, 12}},
                        {"Label3", {392, 160, 18, 12}},
                        {"Label4", {408, 419, 372, 15}}};
  // Labels size themselves to their caption, so only their position is fixed. Width must hold the
  // caption's advance and height one line of the font, and they must stay inside the 862 x 446
  // client area.
  for (const Row& r : labels) {
    TControl* c = Control(*form, r.name);
    EXPECT_EQ(c->Left(), r.bounds.Left) << r.name;
    EXPECT_EQ(c->Top(), r.bounds.Top) << r.name;
    QFontMetrics fm(c->Widget()->font());
    EXPECT_GE(c->Width(), fm.horizontalAdvance(QString::fromStdString(c->Caption()))) << r.name;
    EXPECT_GE(c->Height(), fm.height()) << r.name;
    EXPECT_LE(c->Left() + c->Width(), 862) << r.name;
    EXPECT_LE(c->Top() + c->Height(), 446) << r.name;
  }

  EXPECT_EQ(form->Label1->Parent(), form->Panel1);
  EXPECT_EQ(form->ListBox2->Parent(), form->GroupBox1);
  EXPECT_EQ(form->Memo1->Parent(), form->GroupBox2);
  EXPECT_EQ(form->Button3->Parent(), form.get());
}

TEST_F(MainWindowTest, ProgressLabelWidthFollowsItsText) {
  const int before = form->Label3->Width();
  form->Label3->SetCaption("128/1024");
  QFontMetrics fm(form->Label3->Widget()->font());
  // The width matches the advance of the new text exactly and grows past the "0/0" width.
  EXPECT_EQ(form->Label3->Width(), fm.horizontalAdvance("128/1024"));
  EXPECT_GT(form->Label3->Width(), before);
}

TEST_F(MainWindowTest, FixedDialogFrameWithOnlyTheCloseBox) {
  QWidget* w = form->Widget();
  EXPECT_EQ(form->ClientWidth(), 862);
  EXPECT_EQ(form->ClientHeight(), 446);
  // Minimum and maximum both equal the client size, so the window cannot be resized.
  EXPECT_EQ(w->minimumSize(), QSize(862, 446));
  EXPECT_EQ(w->maximumSize(), QSize(862, 446));
  const Qt::WindowFlags flags = w->windowFlags();
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // CustomizeWindowHint makes the window manager use only the listed buttons; without it, the
  // missing minimise and maximise hints would have no effect.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->BorderStyle(), TBorderStyle::bsDialog);
  EXPECT_TRUE(form->KeyPreview());
}

TEST_F(MainWindowTest, OpensCentredOnTheScreen) {
  ShowAndActivate(*form);
  QApplication::processEvents();
  QScreen* screen = form->Widget()->screen();
  ASSERT_NE(screen, nullptr);
  const QPoint expected = screen->availableGeometry().center();
  // The frame geometry includes the window frame, and it is compared with the centre of the
  // screen's available area.
  const QPoint centre = form->Widget()->frameGeometry().center();
  // Rounding of the centre of an even-sized rectangle may shift it a pixel each way.
  EXPECT_LE(std::abs(centre.x() - expected.x()), 2);
  EXPECT_LE(std::abs(centre.y() - expected.y()), 2);
}

TEST_F(MainWindowTest, CaptionsAndInitialState) {
  // The window caption is the title followed by the maker's address in parentheses.
  EXPECT_EQ(form->Caption(), std::string("OmbrinPicvert批量转换工具(") + kAddress + ")");
  EXPECT_EQ(form->Label4->Caption(), std::string("更多免费实用软件请访问：") + kAddress);
  EXPECT_EQ(MakerWebAddressText(), kAddress);
  const std::pair<const char*, const char*> captions[] = {
      {"Label1", "需要转换的目录"}, {"Button1", "选择目录"},     {"Button2", "退出(&X)"},
      {"Button4", "打开选定目录"},  {"GroupBox1", "指定目录下的BMP文件"}, {"Button3", "开始转换"},
      {"Label2", "转换进度："},     {"Label3", "0/0"},          {"GroupBox2", "转换提示"},
      {"EditPath", ""},
  };
  for (auto& [name, caption] : captions) EXPECT_EQ(Control(*form, name)->Caption(), caption) << name;
  EXPECT_EQ(form->ListBox2->Items().Count(), 0);
  EXPECT_EQ(form->ListBox2->ItemIndex(), -1);
  EXPECT_EQ(form->Memo1->Lines().Count(), 0);
}

TEST_F(MainWindowTest, FieldsNameTheirControls) {
  const std::pair<TComponent*, const char*> fields[] = {
      {form->SkinData1, "SkinData1"}, {form->Panel1, "Panel1"},     {form->Label1, "Label1"},
      {form->EditPath, "EditPath"},   {form->Button1, "Button1"},   {form->Button2, "Button2"},
      {form->GroupBox1, "GroupBox1"}, {form->ListBox2, "ListBox2"}, {form->Button3, "Button3"},
      {form->GroupBox2, "GroupBox2"}, {form->Label2, "Label2"},     {form->Label3, "Label3"},
      {form->Memo1, "Memo1"},         {form->Label4, "Label4"},     {form->Button4, "Button4"},
  };
  for (auto& [field, name] : fields) {
    ASSERT_NE(field, nullptr) << name;
    // Each field points to the control whose name matches it.
    EXPECT_EQ(field->Name(), name);
  }
}

TEST_F(MainWindowTest, FontsAreSongAtTheGivenPixelSizes) {
  const char* const plain[] = {"Label1", "EditPath", "Button1", "Button2", "Button4", "GroupBox1",
                               "ListBox2", "Button3",  "Label2",  "Label3",  "GroupBox2", "Memo1"};
  const QStringList cjkFaces = {"AR PL UMing CN", "AR PL UMing TW", "WenQuanYi Zen Hei"};
  for (const char* name : plain) {
    TControl* c = Control(*form, name);
    // A font height of -12 means 12 pixels, so the Qt font's pixelSize is 12. The requested family
    // is the layout's face name, but drawing uses one of the listed CJK faces installed here.
    EXPECT_EQ(c->Font(), (TFont{"宋体", -12, 0, clWindowText, DEFAULT_CHARSET})) << name;
    const QFont f = c->Widget()->font();
    ASSERT_FALSE(f.families().isEmpty());
    EXPECT_EQ(f.families().front(), QString("宋体")) << name;
    EXPECT_EQ(f.pixelSize(), 12) << name;
    EXPECT_FALSE(f.bold()) << name;
    EXPECT_TRUE(cjkFaces.contains(QFontInfo(f).family())) << name << " drawn with " << QFontInfo(f).family().toStdString();
  }
  // The link label alone has its own font: 15 pixels, bold, blue.
  EXPECT_EQ(form->Label4->Font(), (TFont{"宋体", -15, fsBold, clBlue, DEFAULT_CHARSET}));
  const QFont link = form->Label4->Widget()->font();
  EXPECT_EQ(link.families().front(), QString("宋体"));
  EXPECT_EQ(link.pixelSize(), 15);
  EXPECT_TRUE(link.bold());
  EXPECT_TRUE(cjkFaces.contains(QFontInfo(link).family()));
}

TEST_F(MainWindowTest, ListShowsEveryGlyphOfItsNames) {
  // The list's own drawing with the window's real fonts: an underscore that
  // the row cuts off leaves "A_B.bmp" looking like "A B.bmp".
  ShowAndActivate(*form);
  auto drawn = [&](const char* name) {
    form->ListBox2->Items().Clear();
    form->ListBox2->Items().Add(name);
    QApplication::processEvents();
    return form->ListBox2->Widget()->grab().toImage();
  };
  const QImage underscore = drawn("A_B.bmp");
  const QImage space = drawn("A B.bmp");
  // If the row cut off the underscore, both drawings would match.
  EXPECT_NE(underscore, space);
  // Every row leaves room below the text for the lowest ink of the font.
  const QRect row = form->ListBox2->ListWidget()->visualItemRect(form->ListBox2->ListWidget()->item(0));
  const QFontMetrics fm(form->ListBox2->Widget()->font());
  // tightBoundingRect is measured from the baseline, so its bottom is the ink below it. For
  // example, ascent 11 and an underscore bottom of 2 need a row of at least 14 pixels.
  EXPECT_GE(row.height(), fm.ascent() + fm.tightBoundingRect("_").bottom() + 1);
  EXPECT_GE(row.height(), 12) << "never below the layout's item height";
  EXPECT_EQ(form->ListBox2->BoundsRect(), (TBounds{2, 14, 292, 389})) << "the list keeps its place and size";
}

TEST_F(MainWindowTest, ColoursHoldWithTheSkinAndWithout) {
  EXPECT_EQ(form->Color(), clBtnFace);
  EXPECT_EQ(form->EditPath->Color(), clInfoBk);
  EXPECT_EQ(form->Label4->Font().Color, clBlue);
  for (bool skinned : {true, false}) {
    form->SkinData1->SetActive(skinned);
    SCOPED_TRACE(skinned ? "skin on" : "skin off");
    // The edit's own clInfoBk must show as (255, 255, 225), sampled 6 pixels in from the right
    // edge, inside the frame and clear of text. Apply restates such colours in the sheet so the
    // skin keeps them.
    EXPECT_EQ(PixelAt(form->EditPath, form->EditPath->Width() - 6, 10), QColor(255, 255, 225));
    EXPECT_EQ(PixelAt(form.get(), 400, 60), QColor(240, 240, 240));
    QImage link = form->Label4->Widget()->grab().toImage();
    int blue = 0;
    for (int y = 0; y < link.height(); ++y)
      for (int x = 0; x < link.width(); ++x) {
        QColor c = link.pixelColor(x, y);
        // Strongly blue pixels are counted. More than 50 means the link's blue font colour
        // survives in both skin states.
        if (c.blue() > 200 && c.red() < 90 && c.green() < 90) ++blue;
      }
    EXPECT_GT(blue, 50);
  }
}

TEST_F(MainWindowTest, SkinDrawsTheListedKindsAndSparesTheDisableTag) {
  TSkinData& skin = *form->SkinData1;
  EXPECT_TRUE(skin.Active());
  EXPECT_EQ(skin.SkinFormtype, TSkinFormType::sfMainform);
  EXPECT_EQ(skin.DisableTag, 99);
  EXPECT_EQ(skin.Options, uint32_t{xoPreview});
  EXPECT_TRUE(skin.MenuUpdate);
  EXPECT_FALSE(skin.MenuMerge);
  EXPECT_FALSE(skin.SheetText().empty());
  EXPECT_FALSE(form->Widget()->styleSheet().isEmpty());
  // SkinKindOf maps only panels, edits, buttons and group boxes to skin kinds. Labels, the list
  // and the memo map to 0 and stay unmarked.
  for (const char* name : {"Panel1", "EditPath", "Button1", "Button2", "Button3", "Button4", "GroupBox1", "GroupBox2"})
    EXPECT_TRUE(Control(*form, name)->Widget()->property("skin").toBool()) << name;
  for (const char* name : {"Label1", "Label4", "ListBox2", "Memo1"})
    EXPECT_FALSE(Control(*form, name)->Widget()->property("skin").toBool()) << name;

  // A button under the disable tag looks as it does in a window without a skin.
  TForm plain("plain");
  plain.SetFont(form->Font());
  plain.SetColor(clBtnFace);
  TControl* bare = plain.CreateControl(TControlKind::Button, "Button3", nullptr);
  bare->SetBounds(form->Button3->Left(), form->Button3->Top(), form->Button3->Width(), form->Button3->Height());
  bare->SetCaption(form->Button3->Caption());
  const QImage unskinned = OnWhite(bare);
  const QImage skinned = OnWhite(form->Button3);
  // Tag 99 equals DisableTag, so Skins now refuses the button. Setting the tag does not reapply
  // the skin, so Apply is called again.
  form->Button3->SetTag(99);
  skin.Apply();
  EXPECT_FALSE(form->Button3->Widget()->property("skin").toBool());
  EXPECT_TRUE(form->Button1->Widget()->property("skin").toBool());
  // Frame and face as in the plain window (text hinting may differ under a sheet).
  const QImage tagged = OnWhite(form->Button3);
  // The points lie on the frame corners, the edges and the face, away from the caption text.
  const QPoint face[] = {{1, 1}, {0, 24}, {3, 24}, {84, 2}, {84, 45}, {165, 24}, {20, 10}, {150, 40}};
  int fromSkin = 0;
  for (QPoint p : face) {
    EXPECT_EQ(tagged.pixelColor(p), unskinned.pixelColor(p)) << p.x() << "," << p.y();
    fromSkin += skinned.pixelColor(p) != unskinned.pixelColor(p);
  }
  // At least one point must differ under the skin, otherwise matching the plain button would prove
  // nothing.
  EXPECT_GT(fromSkin, 0);

  // Switching off clears the window's sheet and unmarks every control at once.
  skin.SetActive(false);
  EXPECT_TRUE(form->Widget()->styleSheet().isEmpty());
  EXPECT_FALSE(form->Button1->Widget()->property("skin").toBool());
}

TEST_F(MainWindowTest, TabOrderAndFirstFocus) {
  std::vector<std::string> names;
  for (TControl* c : form->TabSequence()) names.push_back(c->Name());
  const std::vector<std::string> expected = {"EditPath", "Button1", "Button2", "Button4", "ListBox2", "Button3", "Memo1"};
  EXPECT_EQ(names, expected);

  ShowAndActivate(*form);
  EXPECT_EQ(FocusedName(), "EditPath");
  for (size_t i = 1; i <= expected.size(); ++i) {
    PressKey(Qt::Key_Tab, Qt::NoModifier, "\t");
    // After i presses the focus is at expected[i % 7], so the seventh Tab wraps back to EditPath.
    EXPECT_EQ(FocusedName(), expected[i % expected.size()]) << "after " << i << " Tab presses";
  }
}

TEST_F(MainWindowTest, AltXClosesTheWindow) {
  ShowAndActivate(*form);
  ASSERT_TRUE(form->Visible());
  // Alt+X is the access key from Button2's caption "退出(&X)".
  PressKey(Qt::Key_X, Qt::AltModifier, "x");
  // An access key presses the button visibly, so the click comes a moment later.
  EXPECT_TRUE(WaitFor([&] { return !form->Visible(); }));
  EXPECT_TRUE(desktop.Messages.empty());
}
