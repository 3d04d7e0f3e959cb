/*
 * Puts Qt behind one process-wide application object. Initialize builds a QApplication subclass
 * from a fixed argument list, installs Qt's Chinese translation when it is found, and keeps Qt
 * from quitting when the last window closes. Forms are owned in the order they are added, and the
 * first becomes the main form that Run shows before entering the event loop. Exceptions escaping
 * event dispatch or a handler go to HandleException, which shows them in a message box unless they
 * are EAbort. Finalize releases the forms before the translator and the QApplication.
 */
#include "platform/windowing/application.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/system/exceptions.h"
#include "platform/windowing/desktop.h"
#include "platform/windowing/form.h"

namespace picvert {

namespace {

// The window system gets a fixed argument list, never the process's own.
int gArgc = 1;
// QApplication keeps references to argc and argv for its whole life, so both live in static
// storage; the list ends in nullptr, as a real argv does.
char gProgramName[] = "picvert";
char* gArgv[] = {gProgramName, nullptr};

class GuardedApplication : public QApplication {
public:
  GuardedApplication() : QApplication(gArgc, gArgv) {}
  // Catching here keeps an exception from unwinding through Qt's event loop; the event counts as
  // not handled and dispatch goes on.
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      Application().HandleException(std::current_exception());
      return false;
    }
  }
};

}  // namespace

TApplication::TApplication() = default;
TApplication::~TApplication() { Finalize(); }

void TApplication::Initialize() {
  // A second call, or a QApplication that already exists, leaves everything as it is.
  if (qt_ || QApplication::instance() != nullptr) return;
  qt_ = std::make_unique<GuardedApplication>();
  // The main window decides when the program ends, not the last window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  // Without its translation the window system's dialogs and menus speak
  // English in a Chinese window; missing, they still work in English.
  translator_ = std::make_unique<QTranslator>();
  // load fails when the file is not in Qt's translations folder; the translator is then dropped
  // rather than installed empty.
  if (translator_->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator_.get());
  else
    translator_.reset();
}

void TApplication::SetDesktopEntry(const std::string& id, const std::string& builtInIcon) {
  if (QApplication::instance() == nullptr) return;
  const QString name = QString::fromStdString(id);
  QGuiApplication::setDesktopFileName(name);
  QIcon builtIn;
  // Every file under builtInIcon, subfolders included, goes into one QIcon, which picks the size
  // that fits where the icon is drawn.
  QDirIterator pictures(QString::fromStdString(builtInIcon), QDir::Files, QDirIterator::Subdirectories);
  while (pictures.hasNext()) builtIn.addFile(pictures.next());
  // fromTheme returns builtIn when the icon theme has no icon by that name.
  QApplication::setWindowIcon(QIcon::fromTheme(name, builtIn));
}

bool TApplication::Initialized() const { return QApplication::instance() != nullptr; }

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  // Only the first form added becomes the main form; later ones never replace it.
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::Run() {
  if (mainForm_ == nullptr || QApplication::instance() == nullptr) return;
  // Show may call Terminate; exec is then skipped, since a quit issued while no loop runs does
  // nothing and would not stop a loop started afterwards.
  terminated_ = false;
  mainForm_->Show();
  if (!terminated_) QApplication::exec();
}

void TApplication::ProcessMessages() {
  if (QApplication::instance() != nullptr) QApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
  terminated_ = true;
  QApplication::quit();
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  } catch (...) {
    ShowMessage("Unknown exception");
  }
}

// The forms' widgets go before the QApplication, which must outlive every widget.
void TApplication::Finalize() {
  forms_.clear();
  mainForm_ = nullptr;
  translator_.reset();
  qt_.reset();
}

TApplication& Application() {
  // Built on the first call and destroyed at exit, when its destructor runs Finalize.
  static TApplication app;
  return app;
}

void CallHandler(const THandler& handler, TObject* sender) {
  try {
    handler(sender);
  } catch (...) {
    Application().HandleException(std::current_exception());
  }
}

}  // namespace picvert
