#pragma once
// The application object: its title, its forms, the message loop and the
// message pump. An exception that escapes a window handler is shown in a
// message box and the loop goes on.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/windowing/controls.h"

class QApplication;
class QTranslator;

namespace picvert {

class TForm;

class TApplication {
public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Starts the window system. The process's command line is not handed to it.
  // The window system's own texts (standard dialogs, buttons, context menus)
  // speak Chinese, as the window does. Calling it again does nothing.
  void Initialize();
  bool Initialized() const;

  // Ties every window to the desktop's menu entry `id` (its file id.desktop),
  // so that docks group the windows under the entry and show its icon. The
  // icon is the icon theme's of that name; without one, the pictures in the
  // resource folder builtInIcon, one per size.
  void SetDesktopEntry(const std::string& id, const std::string& builtInIcon);

  // The taskbar text and the caption of every message box.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

  // Creates a form owned by the application; the first one becomes the main window.
  template <class T>
  void CreateForm(T*& ref) {
    auto form = std::make_unique<T>();
    ref = form.get();
    AddForm(std::move(form));
  }
  TForm* MainForm() const { return mainForm_; }

  // Shows the main window and dispatches messages until Terminate.
  void Run();
  // Lets every pending window message run, then returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Shows the message of the exception in flight (EAbort stays silent).
  void HandleException(std::exception_ptr error);

  // Releases the forms, then the window system.
  void Finalize();

private:
  void AddForm(std::unique_ptr<TForm> form);

  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<QTranslator> translator_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
};

// The process's application object.
TApplication& Application();

// Runs a handler as the message loop does: an escaping exception is shown, not propagated.
void CallHandler(const THandler& handler, TObject* sender);

}  // namespace picvert
