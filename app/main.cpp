// Program start: the application, its title, the main window, the message loop.
#include "app/uMain.h"
#include "platform/windowing/application.h"

int main() {
  using namespace picvert;
  Application().Initialize();
  Application().SetTitle(AppTitle);
  Application().CreateForm(frmPicvert);
  Application().Run();
  // The window system goes before the process's static objects do.
  Application().Finalize();
  return 0;
}
