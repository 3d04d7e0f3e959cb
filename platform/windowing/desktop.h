#pragma once
// The window's ways out to the desktop: the message box, the folder dialog
// and opening a text (a folder, a file or a web address) with its default
// program. All three go through one replaceable object, so tests can script
// the dialog and record the rest without a modal window.
#include <string>

namespace picvert {

class TForm;

class TDesktop {
public:
  virtual ~TDesktop() = default;
  // A modal box with the text and a single OK button, no icon, the caption
  // as its title, centred on the screen; returns once it is dismissed.
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  // A modal folder choice: folders only, starting the tree at root (empty:
  // the whole tree). True and the folder's full path when one is confirmed.
  virtual bool BrowseForFolder(TForm* owner, const std::string& title, const std::string& root,
                               std::string& folder) = 0;
  // Hands the text to the desktop's default action. False when no program
  // could be started for it (none installed); what the started program then
  // makes of the text is its own affair.
  virtual bool Open(const std::string& text) = 0;
};

// The desktop in use: the Qt one unless a replacement was installed.
TDesktop& Desktop();
// Installs a replacement (nullptr restores the Qt one); returns the one it replaces.
TDesktop* SetDesktop(TDesktop* desktop);

// A message box captioned with the application title.
void ShowMessage(const std::string& text);

// True for a text that names a web resource ("scheme://..."), not a path.
bool IsWebAddress(const std::string& text);

// What Open hands to the desktop for a text: an address for a text with a
// scheme ("mailto:x@y.org", "https://..."), a web address for a "www." text,
// else an absolute path: "~" expanded, a relative path taken from the
// current folder. An empty text names nothing.
struct TShellTarget {
  enum TKind { None, Address, Path } Kind = None;
  std::string Text;
};
TShellTarget ShellTargetFor(const std::string& text);

}  // namespace picvert
