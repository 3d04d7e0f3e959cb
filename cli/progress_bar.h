#pragma once
// The one-line progress bar that picvert-batch keeps on a terminal.
#include <chrono>
#include <string>

namespace picvert {

// "[#####.....] 12/40  3.4 files/s  0:08 left", at most width - 1 columns so
// the terminal never wraps it.
std::string FormatProgressBar(int done, int total, double seconds, int width);

// Draws the bar on a terminal's file descriptor and erases it around every
// other line written to the same terminal.
class TTerminalProgress {
public:
  explicit TTerminalProgress(int fd);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  void Start(int total);
  void Update(int done);
  // Takes the bar off the line; Redraw puts it back.
  void Erase();
  void Redraw();
  void Finish();

private:
  void Write(const std::string& text);
  int fd_;
  int total_ = 0, done_ = 0;
  bool shown_ = false, active_ = false;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
};

}  // namespace picvert
