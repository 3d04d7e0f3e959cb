/*
 * Draws a one-line progress bar on a terminal descriptor. Start records the total and the start
 * time, Update stores the count, and Erase and Redraw go around any other output. Finish, which
 * the destructor also runs, erases the bar and stops it from being drawn again. Each draw writes a
 * carriage return, the bar and an erase-to-end-of-line.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace picvert {

namespace {

std::string Duration(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  // Hours appear only from 3600 seconds on: 3725 gives "1:02:05", and 65 gives "1:05".
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

int TerminalWidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  // Falls back to 80 when the descriptor is not a terminal or reports zero columns.
  return 80;
}

}  // namespace

std::string FormatProgressBar(int done, int total, double seconds, int width) {
  done = std::clamp(done, 0, std::max(total, 0));
  std::string counts = std::to_string(done);
  counts.append("/").append(std::to_string(total));
  std::string tail(" ");
  tail.append(counts);
  // A rate from the first file or the first instant would swing wildly.
  if (done > 0 && seconds >= 0.05) {
    const double rate = done / seconds;
    char buf[32];
    std::snprintf(buf, sizeof buf, "  %.1f files/s", rate);
    tail += buf;
    tail.append("  ").append(Duration((total - done) / rate)).append(" left");
  } else {
    tail += "  -- files/s  --:-- left";
  }
  // Cells left for the bar after one spare column, the tail and both brackets: at width 80 with a
  // 30-character tail, 47.
  const int room = width - 1 - static_cast<int>(tail.size()) - 2;
  if (room < 5) return counts.substr(0, static_cast<size_t>(std::max(width - 1, 0)));
  // The product is widened to avoid overflow; with room 47, done 12 and total 40, 564 / 40 gives
  // 14 '#'.
  const int filled = total > 0 ? static_cast<int>(static_cast<long long>(room) * done / total) : 0;
  std::string line("[");
  line.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(room - filled), '.');
  return line.append("]").append(tail);
}

TTerminalProgress::TTerminalProgress(int fd) : fd_(fd) {}

TTerminalProgress::~TTerminalProgress() { Finish(); }

void TTerminalProgress::Start(int total) {
  total_ = total;
  done_ = 0;
  active_ = true;
  start_ = std::chrono::steady_clock::now();
  Redraw();
}

void TTerminalProgress::Update(int done) {
  done_ = done;
  // A terminal flooded with a line per file would slow the run down.
  const auto now = std::chrono::steady_clock::now();
  // The last count is always drawn, so a finished run never shows a stale count.
  if (shown_ && done < total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  Redraw();
}

void TTerminalProgress::Erase() {
  if (!shown_) return;
  Write("\r\033[K");
  shown_ = false;
}

void TTerminalProgress::Redraw() {
  // Nothing is drawn before Start or after Finish.
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line("\r");
  line.append(FormatProgressBar(done_, total_, seconds, TerminalWidth(fd_))).append("\033[K");
  Write(line);
  shown_ = true;
  lastDrawn_ = now;
}

void TTerminalProgress::Finish() {
  Erase();
  active_ = false;
}

void TTerminalProgress::Write(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal only loses the bar
    off += static_cast<size_t>(n);
  }
}

}  // namespace picvert
