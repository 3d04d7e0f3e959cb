// The real window, offscreen, running a folder: how late a 10 ms timer on the
// window's thread fires during the run (does the window answer?), and how
// long the run takes (what does the window cost per file?).
//
// usage: window-bench FOLDER
// Prints one line: "files N seconds S max_timer_lateness_ms L".
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/batch/folder_scan.h"
#include "app/uMain.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/sysutils.h"
#include "platform/windowing/application.h"

int main(int argc, char** argv) {
  using namespace picvert;
  using Clock = std::chrono::steady_clock;
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-bench FOLDER\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitializeJpegUnit();
  Application().Initialize();
  Application().SetTitle(AppTitle);
  {
    TfrmPicvert form;
    form.Show();
    const std::string folder = std::string(argv[1]) + PathDelim;
    form.EditPath->SetText(folder);
    form.searchpath(folder);
    const int files = form.ListBox2->Items().Count();

    // A timer due every 10 ms; its lateness is how long the window could not answer.
    QTimer timer;
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(10);
    double worst = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      worst = std::max(worst, std::chrono::duration<double, std::milli>(now - due).count());
      due = now + std::chrono::milliseconds(10);
    });
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(10);
    due = Clock::now() + std::chrono::milliseconds(10);

    const auto start = Clock::now();
    form.Button3->Click();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timer.stop();
    std::printf("files %d seconds %.4f max_timer_lateness_ms %.1f\n", files, seconds, worst);
  }
  Application().Finalize();
  FinalizeJpegUnit();
  return 0;
}
