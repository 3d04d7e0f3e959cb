#pragma once
// The main window: its fields, its handlers and the free functions of the unit.
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "platform/windowing/form.h"
#include "platform/windowing/skin.h"

namespace picvert {

inline constexpr const char* AppTitle = "OmbrinPicvert批量转换工具";
// The maker's web page, named in the caption and in Label4 and opened by Label4Click.
inline constexpr char16_t MakerWebAddress[] = u"https://picvert.example.org/";

class TfrmPicvert : public TForm {
public:
  TfrmPicvert();
  ~TfrmPicvert() override;

  TSkinData* SkinData1 = nullptr;
  TPanel* Panel1 = nullptr;
  TLabel* Label1 = nullptr;
  TEdit* EditPath = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TGroupBox* GroupBox1 = nullptr;
  TListBox* ListBox2 = nullptr;
  TButton* Button3 = nullptr;
  TGroupBox* GroupBox2 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TMemo* Memo1 = nullptr;
  TLabel* Label4 = nullptr;
  TButton* Button4 = nullptr;

  // Appends the BMP files lying directly in the folder to the list, by bare name.
  void searchpath(std::string path);
  void Button2Click(TObject* sender);
  void Label4Click(TObject* sender);
  void Button1Click(TObject* sender);
  void Button3Click(TObject* sender);
  void Button4Click(TObject* sender);
  // Return in the folder box scans the typed folder as a choice in the dialog would.
  void EditPathReturn(TObject* sender);
  // A folder dropped onto the window is chosen; a dropped file chooses its folder.
  void FormDropFiles(const std::vector<std::string>& paths);
  // Shows the folder, lists its BMP files (or says there are none) and
  // remembers it for the next folder dialog.
  void ChooseFolder(const std::string& folder);

  // The window's state as a conversion run sees it.
  TBatchView& RunView() { return *runView_; }

private:
  std::unique_ptr<TBatchView> runView_;
};

extern TfrmPicvert* frmPicvert;

// The folder dialog: true and the chosen folder's full path when the user
// confirms one; false, with the folder emptied, otherwise.
bool BrowseForDirectory(TForm* owner, const std::string& title, const std::u16string& root, std::string& folder);

// Hands the text to the desktop's default action for it: a file manager for a
// folder, the browser for a web address. Long texts are handed over whole.
// Where no program can be started for it, a message box says so.
void OpenInShell(const std::u16string& text);

// The message for a text that no program could be started for.
std::string CannotOpenMessage(const std::string& text);

// The maker's web address as 8-bit text.
std::string MakerWebAddressText();

}  // namespace picvert
