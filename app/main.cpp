// Program start: the application, its title, the main window, the message loop.
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/uMain.h"
#include "jpeg/jpeg_image.h"
#include "platform/windowing/application.h"

namespace {

// Qt's own messages while the window system starts are held back: without a
// display Qt would print several lines and abort with a core dump, where one
// line of ours says what to do instead.
struct HeldMessage {
  QtMsgType Type;
  std::string Category;
  QString Text;
};
std::vector<HeldMessage> gHeld;

void HoldWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs("picvert: no display found; \"picvert-batch FOLDER\" converts a folder without one\n", stderr);
    std::_Exit(1);
  }
  gHeld.push_back({type, context.category ? context.category : "", text});
}

void StartWindowSystem() {
  const QtMessageHandler previous = qInstallMessageHandler(HoldWhileStarting);
  picvert::Application().Initialize();
  qInstallMessageHandler(previous);
  for (const HeldMessage& m : gHeld)
    qt_message_output(m.Type, QMessageLogContext(nullptr, 0, nullptr, m.Category.c_str()), m.Text);
  gHeld.clear();
}

}  // namespace

int main() {
  using namespace picvert;
  // The image units start before the program's own code: the JPEG side registers its extensions.
  InitializeJpegUnit();
  StartWindowSystem();
  Application().SetDesktopEntry(PICVERT_DESKTOP_ID, ":/picvert/icon");
  Application().SetTitle(AppTitle);
  Application().CreateForm(frmPicvert);
  Application().Run();
  // The window system goes before the process's static objects do.
  Application().Finalize();
  FinalizeJpegUnit();
  return 0;
}
