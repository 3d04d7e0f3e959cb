// Program start: the application, its title, the main window, the message loop.
#include "app/uMain.h"
#include "jpeg/jpeg_image.h"
#include "platform/windowing/application.h"

int main() {
  using namespace picvert;
  // The image units start before the program's own code: the JPEG side registers its extensions.
  InitializeJpegUnit();
  Application().Initialize();
  Application().SetTitle(AppTitle);
  Application().CreateForm(frmPicvert);
  Application().Run();
  // The window system goes before the process's static objects do.
  Application().Finalize();
  FinalizeJpegUnit();
  return 0;
}
