#include "app/uMain.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/system/exceptions.h"
#include "app/batch/folder_scan.h"
#include "platform/pixels/pixel_services.h"
#include "app/folder_memory.h"
#include "app/window_input.h"
#include "platform/system/sysutils.h"
#include "platform/windowing/application.h"
#include "platform/windowing/desktop.h"
#include "platform/windowing/layout.h"
#include "platform/windowing/text.h"

namespace picvert {

TfrmPicvert* frmPicvert = nullptr;

namespace {

const TFont kWindowFont{"宋体", -12, 0, clWindowText, DEFAULT_CHARSET};
const TFont kLinkFont{"宋体", -15, fsBold, clBlue, DEFAULT_CHARSET};

const std::string kLinkCaption = "更多免费实用软件请访问：" + MakerWebAddressText();

using enum TControlKind;
using enum TAlign;

// The window's controls, parents before children. Positions are in pixels
// relative to the parent's client area; aligned controls are then placed by
// their alignment, which yields the same rectangles in this fixed window.
const TControlSpec kLayout[] = {
    // Name       Kind      Parent       Left Top  Width Height Caption                 Tab  Align     Colour     Font        Options / item height
    {"Panel1",    Panel,    nullptr,     0,   0,   862,  41,    "",                     0,   alTop,    clDefault, nullptr,    loBevelLowered},
    {"Label1",    Label,    "Panel1",    8,   14,  84,   12,    "需要转换的目录",       -1},
    {"EditPath",  Edit,     "Panel1",    104, 10,  353,  20,    "",                     0,   alNone,   clInfoBk},
    {"Button1",   Button,   "Panel1",    464, 9,   72,   22,    "选择目录",             1},
    {"Button2",   Button,   "Panel1",    760, 9,   72,   22,    "退出(&X)",             2},
    {"Button4",   Button,   "Panel1",    552, 9,   90,   22,    "打开选定目录",         3},
    {"GroupBox1", GroupBox, nullptr,     0,   41,  296,  405,   "指定目录下的BMP文件",  1,   alLeft},
    {"ListBox2",  ListBox,  "GroupBox1", 2,   14,  292,  389,   "",                     0,   alClient, clDefault, nullptr,    0, 12},
    {"Button3",   Button,   nullptr,     488, 81,  169,  48,    "开始转换",             2},
    {"Label2",    Label,    nullptr,     320, 160, 60,   12,    "转换进度：",           -1},
    {"Label3",    Label,    nullptr,     392, 160, 18,   12,    "0/0",                  -1},
    {"GroupBox2", GroupBox, nullptr,     320, 192, 529,  217,   "转换提示",             3},
    {"Memo1",     Memo,     "GroupBox2", 2,   14,  525,  201,   "",                     0,   alClient, clDefault, nullptr,    loWordWrap | loNoScrollBars},
    {"Label4",    Label,    nullptr,     408, 419, 372,  15,    kLinkCaption.c_str(),   -1,  alNone,   clDefault, &kLinkFont},
};

enum class TEventSlot { Click, DblClick, Return };

struct TEventBinding {
  const char* Control;
  TEventSlot Event;
  void (TfrmPicvert::*Handler)(TObject*);
};

const TEventBinding kEvents[] = {
    {"Button1", TEventSlot::Click, &TfrmPicvert::Button1Click},
    {"EditPath", TEventSlot::DblClick, &TfrmPicvert::Button1Click},
    {"EditPath", TEventSlot::Return, &TfrmPicvert::EditPathReturn},
    {"Button3", TEventSlot::Click, &TfrmPicvert::Button3Click},
    {"Button4", TEventSlot::Click, &TfrmPicvert::Button4Click},
    {"Label4", TEventSlot::Click, &TfrmPicvert::Label4Click},
    {"Button2", TEventSlot::Click, &TfrmPicvert::Button2Click},
};

constexpr uint32_t kSkinnedControls = xcMainMenu | xcPopupMenu | xcToolbar | xcControlbar | xcCombo | xcCheckBox |
                                      xcRadioButton | xcProgress | xcScrollbar | xcEdit | xcButton | xcBitBtn |
                                      xcSpeedButton | xcSpin | xcPanel | xcGroupBox | xcStatusBar | xcTab |
                                      xcTrackBar | xcSystemMenu;

// The run reads and writes the window only here.
class TFormRunView : public TBatchView {
public:
  explicit TFormRunView(TfrmPicvert& form) : f_(form) {}
  std::string FolderText() override { return f_.EditPath->Text(); }
  int EntryCount() override { return f_.ListBox2->Items().Count(); }
  std::string Entry(int i) override { return f_.ListBox2->Items().Strings(i); }
  void AppendLog(const std::string& line) override { f_.Memo1->Lines().Add(line); }
  // Progress and selection reach the screen at most about 60 times a second:
  // repainting them for each of thousands of small files would cost more
  // than converting them. The last state is always shown.
  void SetProgressText(const std::string& text) override {
    progress_ = text;
    dirty_ = true;
  }
  void SelectEntry(int i) override {
    selection_ = i;
    dirty_ = true;
  }
  // The run asks after every file; the window's queue is worked off every few
  // milliseconds, which keeps it answering without a pass per small file.
  void ProcessMessages() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - pumped_ < std::chrono::milliseconds(4)) return;
    if (dirty_ && now - shown_ >= std::chrono::milliseconds(16)) ShowProgress();
    Application().ProcessMessages();
    pumped_ = std::chrono::steady_clock::now();
  }
  void ShowMessage(const std::string& text) override { picvert::ShowMessage(text); }
  // The folder box, its choice, the open-folder and the start buttons rest
  // while a run goes on; the exit button stays usable. Disabling the focused
  // one moves the focus on (into the log), so it is given back afterwards.
  void SetRunning(bool running) override {
    if (running) focusBefore_ = f_.FocusedControl();
    // A run's first file lets the messages through at once, however soon
    // after the last run's pump it comes.
    if (running) pumped_ = {};
    if (!running && dirty_) ShowProgress();
    for (TControl* c : {static_cast<TControl*>(f_.EditPath), static_cast<TControl*>(f_.Button1),
                        static_cast<TControl*>(f_.Button3), static_cast<TControl*>(f_.Button4)})
      c->SetEnabled(!running);
    if (!running && focusBefore_ != nullptr) {
      focusBefore_->SetFocus();
      focusBefore_ = nullptr;
    }
  }
  // A closed window asks for no further file.
  bool StopRequested() override { return f_.CloseRequested(); }

private:
  void ShowProgress() {
    f_.Label3->SetCaption(progress_);
    if (selection_ >= 0) f_.ListBox2->SetItemIndex(selection_);
    dirty_ = false;
    shown_ = std::chrono::steady_clock::now();
  }

  TfrmPicvert& f_;
  TControl* focusBefore_ = nullptr;
  std::string progress_;
  int selection_ = -1;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point shown_{};
  std::chrono::steady_clock::time_point pumped_{};
};

// "/a/b///" and "/a/b" name the same folder; the root stays "/".
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
  return path;
}

// A path too long or behind a folder that can't be searched is no folder, not an error.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// A typed "~" means the home folder, as in a shell.
std::string ExpandHome(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != PathDelim)) return path;
  return home + path.substr(1);
}

template <class T>
T* Field(const TForm& form, const char* name) {
  T* c = form.Find<T>(name);
  if (c == nullptr) throw Exception(std::string("Layout: missing ") + name);
  return c;
}

}  // namespace

std::string MakerWebAddressText() { return Utf16ToUtf8(MakerWebAddress); }

TfrmPicvert::TfrmPicvert() : TForm("frmPicvert") {
  const TFormSpec form{std::string(AppTitle) + "(" + MakerWebAddressText() + ")",
                       862,
                       446,
                       TBorderStyle::bsDialog,
                       TPosition::poScreenCenter,
                       clBtnFace,
                       kWindowFont,
                       true};
  BuildForm(*this, form, kLayout);

  Panel1 = Field<TPanel>(*this, "Panel1");
  Label1 = Field<TLabel>(*this, "Label1");
  EditPath = Field<TEdit>(*this, "EditPath");
  Button1 = Field<TButton>(*this, "Button1");
  Button2 = Field<TButton>(*this, "Button2");
  GroupBox1 = Field<TGroupBox>(*this, "GroupBox1");
  ListBox2 = Field<TListBox>(*this, "ListBox2");
  Button3 = Field<TButton>(*this, "Button3");
  GroupBox2 = Field<TGroupBox>(*this, "GroupBox2");
  Label2 = Field<TLabel>(*this, "Label2");
  Label3 = Field<TLabel>(*this, "Label3");
  Memo1 = Field<TMemo>(*this, "Memo1");
  Label4 = Field<TLabel>(*this, "Label4");
  Button4 = Field<TButton>(*this, "Button4");

  for (const TEventBinding& e : kEvents) {
    TControl* c = Field<TControl>(*this, e.Control);
    THandler h = [this, m = e.Handler](TObject* sender) { (this->*m)(sender); };
    switch (e.Event) {
      case TEventSlot::Click:
        c->OnClick = std::move(h);
        break;
      case TEventSlot::DblClick:
        c->OnDblClick = std::move(h);
        break;
      case TEventSlot::Return:
        OnReturnPressed(*Field<TEdit>(*this, e.Control), std::move(h));
        break;
    }
  }
  // Drops are refused while a run holds the folder controls.
  AcceptDroppedPaths(
      *this, [this] { return Button1->Enabled(); },
      [this](const std::vector<std::string>& paths) { FormDropFiles(paths); });

  auto skin = std::make_unique<TSkinData>("SkinData1", this);
  skin->SkinFormtype = TSkinFormType::sfMainform;
  skin->SkinControls = kSkinnedControls;
  skin->DisableTag = 99;
  skin->Options = xoPreview;
  skin->MenuUpdate = true;
  skin->MenuMerge = false;
  SkinData1 = skin.get();
  InsertComponent(std::move(skin));
  SkinData1->SetActive(true);

  runView_ = std::make_unique<TFormRunView>(*this);
}

TfrmPicvert::~TfrmPicvert() = default;

bool BrowseForDirectory(TForm* owner, const std::string& title, const std::u16string& root, std::string& folder) {
  folder.clear();
  std::string chosen;
  if (!Desktop().BrowseForFolder(owner, title, Utf16ToUtf8(root), chosen)) return false;
  folder = chosen;
  return true;
}

std::string CannotOpenMessage(const std::string& text) { return "无法打开“" + text + "”：没有找到能打开它的程序。"; }

void OpenInShell(const std::u16string& text) {
  // Without a launcher installed the click would otherwise do nothing at all.
  const std::string target = Utf16ToUtf8(text);
  if (!Desktop().Open(target)) ShowMessage(CannotOpenMessage(target));
}

void TfrmPicvert::searchpath(std::string path) {
  // An empty folder text names no folder; without this guard it would become the root.
  if (path.empty()) return;
  ScanForBitmapFiles(path, [this](const std::string& name) { ListBox2->Items().Add(name); });
}

void TfrmPicvert::Button1Click(TObject*) {
  // The dialog opens at the folder chosen last; a name that is not valid UTF-8 can't be handed over.
  const std::string last = RememberedFolder();
  std::u16string root = Utf8ToUtf16(last);
  if (Utf16ToUtf8(root) != last) root.clear();
  std::string folder;
  if (!BrowseForDirectory(this, "选择BMP文件所在路径", root, folder)) return;
  ChooseFolder(folder);
}

void TfrmPicvert::ChooseFolder(const std::string& folder) {
  if (IsFolder(folder)) RememberFolder(folder);
  EditPath->SetText(folder + PathDelim);
  ListBox2->Items().Clear();
  searchpath(EditPath->Text());
  if (ListBox2->Items().Count() == 0) ShowMessage("没有需要转换的BMP位图文件！");
}

void TfrmPicvert::EditPathReturn(TObject*) {
  if (EditPath->Text().empty()) {
    ShowMessage("请首先选择目录！");
    return;
  }
  ChooseFolder(WithoutTrailingSeparators(ExpandHome(EditPath->Text())));
}

void TfrmPicvert::FormDropFiles(const std::vector<std::string>& paths) {
  // Several items dropped at once: the first decides, as one folder is shown at a time.
  if (paths.empty()) return;
  std::string folder = WithoutTrailingSeparators(paths.front());
  if (!IsFolder(folder)) {
    const size_t slash = folder.rfind(PathDelim);
    folder = slash == std::string::npos ? std::string() : folder.substr(0, std::max<size_t>(slash, 1));
    if (folder.empty()) return;
  }
  ChooseFolder(folder);
}

void TfrmPicvert::Button2Click(TObject*) { Close(); }

void TfrmPicvert::Button3Click(TObject*) {
  RunBatchConversion(RunView());
  // The window lives on after its run: the pages kept for the next large
  // picture go back now, not when it closes.
  ReleaseSpareStores();
}

void TfrmPicvert::Button4Click(TObject*) {
  if (EditPath->Text().empty()) {
    ShowMessage("请首先选择目录！");
    return;
  }
  OpenInShell(Utf8ToUtf16(EditPath->Text()));
}

void TfrmPicvert::Label4Click(TObject*) { OpenInShell(MakerWebAddress); }

}  // namespace picvert
