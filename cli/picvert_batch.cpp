// picvert-batch: the window's conversion run without a window, for scripts,
// servers and the benchmarks.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "cli/batch_options.h"
#include "cli/progress_bar.h"
#include "jpeg/jpeg_image.h"
#include "platform/sysutils.h"

namespace {

using namespace picvert;

constexpr const char* SNoBitmapFiles = "没有需要转换的BMP位图文件！";

// Prints what the window would show; there is nobody to pump messages for.
class ConsoleView : public TBatchView {
public:
  ConsoleView(std::string folder, std::vector<std::string> names, const TBatchOptions& options,
              TTerminalProgress* bar)
      : folder_(std::move(folder)), names_(std::move(names)), options_(options), bar_(bar),
        sharesTerminal_(bar != nullptr && isatty(STDOUT_FILENO)) {}

  std::string FolderText() override { return folder_; }
  int EntryCount() override { return static_cast<int>(names_.size()); }
  std::string Entry(int i) override { return names_[static_cast<size_t>(i)]; }
  void AppendLog(const std::string& line) override {
    // Quiet keeps the failure lines and the end line, the two that scripts read.
    if (options_.Quiet && line == SRunStarted) return;
    Print(line);
  }
  void SetProgressText(const std::string& text) override {
    ++done_;
    if (!options_.Quiet) Print(text);
    if (bar_) bar_->Update(done_);
  }
  void SelectEntry(int) override {}
  void ProcessMessages() override { std::fflush(stdout); }
  void ShowMessage(const std::string& text) override { Print(text); }
  void SetRunning(bool running) override {
    if (!bar_) return;
    if (running) {
      bar_->Start(EntryCount());
    } else {
      bar_->Finish();
    }
  }
  bool StopRequested() override { return false; }
  void FileFailed(const std::string& path, const std::string& reason) override {
    if (!options_.Verbose) return;
    std::fflush(stdout);
    if (bar_) bar_->Erase();
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    if (bar_) bar_->Redraw();
  }

private:
  // The bar shares the terminal with standard output when both go there.
  void Print(const std::string& line) {
    if (sharesTerminal_) bar_->Erase();
    std::printf("%s\n", line.c_str());
    if (sharesTerminal_) {
      std::fflush(stdout);
      bar_->Redraw();
    }
  }

  std::string folder_;
  std::vector<std::string> names_;
  const TBatchOptions& options_;
  TTerminalProgress* bar_;
  const bool sharesTerminal_;
  int done_ = 0;
};

// The scan says nothing about a folder it could not open; the user should hear why.
void ReportUnreadableFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return;
  }
  std::fprintf(stderr, "picvert-batch: the folder \"%s\" does not exist or can't be read (%s)\n", folder.c_str(),
               std::strerror(errno));
}

// One folder's run: 0 when every file converted, 1 when any failed, 2 when
// there was nothing to convert.
int ConvertFolder(const std::string& argument, const TBatchOptions& options, TTerminalProgress* bar) {
  // The folder text is the folder with one separator appended, as the window shows it.
  std::string folder = argument + PathDelim;
  std::vector<std::string> names;
  ScanForBitmapFiles(folder, [&](const std::string& name) { names.push_back(name); });
  if (names.empty()) {
    std::printf("%s\n", SNoBitmapFiles);
    std::fflush(stdout);
    ReportUnreadableFolder(argument);
    return 2;
  }
  ConsoleView view(folder, std::move(names), options, bar);
  return RunBatchConversion(view, options.Jobs) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  TBatchOptions options;
  std::string error;
  if (!ParseBatchOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "picvert-batch: %s; \"picvert-batch --help\" lists the options\n", error.c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(BatchHelp().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("picvert-batch %s\n", PICVERT_VERSION);
    return 0;
  }

  std::unique_ptr<TTerminalProgress> bar;
  if (!options.Quiet && isatty(STDERR_FILENO)) bar = std::make_unique<TTerminalProgress>(STDERR_FILENO);

  InitializeJpegUnit();
  int status = 0;
  for (const std::string& folder : options.Folders)
    status = std::max(status, ConvertFolder(folder, options, bar.get()));
  bar.reset();
  FinalizeJpegUnit();
  return status;
}
