// picvert-batch: the window's conversion run without a window, for scripts,
// servers and the benchmarks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "cli/batch_options.h"
#include "cli/line_escape.h"
#include "cli/progress_bar.h"
#include "cli/run_plan.h"
#include "jpeg/jpeg_image.h"

namespace {

using namespace picvert;

constexpr const char* SNoBitmapFiles = "没有需要转换的BMP位图文件！";

// The first error writing standard output; reported once, at the end.
int stdoutError = 0;

void FlushOut() {
  if (std::fflush(stdout) != 0 && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
}

void PrintLine(const std::string& line) {
  // Not printf: a line per file, thousands of them when files are skipped, costs its parsing each time.
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF;
  if (!written && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
}

// One line on standard error, as GNU tools give it: "picvert-batch: PATH: REASON".
void Complain(TTerminalProgress* bar, const std::string& path, const std::string& reason) {
  FlushOut();
  if (bar) bar->Erase();
  std::fprintf(stderr, "picvert-batch: %s: %s\n", EscapedForLine(path).c_str(), EscapedForLine(reason).c_str());
  if (bar) bar->Redraw();
}

// The bar is a line of its own on the terminal; a signal that ends the
// program must not leave it there for the shell's prompt to land on.
volatile sig_atomic_t barFd = -1;

void EraseBarAndDie(int sig) {
  if (barFd >= 0) {
    static const char erase[] = "\r\033[K";
    [[maybe_unused]] const ssize_t n = write(barFd, erase, sizeof erase - 1);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void EraseBarOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // what the caller ignores stays ignored
    std::signal(sig, EraseBarAndDie);
  }
}

struct Outcome {
  bool Failed = false;
  int Files = 0;
};

// What is printed when a folder's turn comes, before its own run's lines.
using Lines = std::vector<std::function<void()>>;

// Prints what the window would show; there is nobody to pump messages for.
class ConsoleView : public TBatchView {
public:
  ConsoleView(const TFolderRun& run, const TBatchOptions& options, TTerminalProgress* bar, int& done, Lines lead)
      : run_(run), options_(options), bar_(bar), done_(done), lead_(std::move(lead)),
        sharesTerminal_(bar != nullptr && isatty(STDOUT_FILENO)) {}

  std::string FolderText() override { return run_.Folder; }
  int EntryCount() override { return static_cast<int>(run_.Names.size()); }
  std::string Entry(int i) override { return run_.Names[static_cast<size_t>(i)]; }
  void AppendLog(const std::string& line) override {
    // Quiet keeps the failure lines and the end line, the two that scripts read.
    if (options_.Quiet && line == SRunStarted) return;
    Print(EscapedForLine(line));
  }
  void SetProgressText(const std::string& text) override {
    ++done_;
    // The bar counts first, so that it shows the count about to be printed.
    if (bar_) bar_->Update(done_);
    if (!options_.Quiet) Print(text);
  }
  void SelectEntry(int) override {}
  void ProcessMessages() override { FlushOut(); }
  void ShowMessage(const std::string& text) override { Print(text); }
  // The folder's turn: what comes before its own lines.
  void SetRunning(bool running) override {
    if (!running) return;
    for (const auto& line : lead_) line();
    lead_.clear();
  }
  bool StopRequested() override { return false; }
  void FileFailed(const std::string& path, const std::string& reason) override { Complain(bar_, path, reason); }
  TConversionSettings Settings() override {
    return {run_.OutputFolder, options_.Quality, options_.Update, options_.KeepTimes};
  }

private:
  // The bar shares the terminal with standard output when both go there.
  void Print(const std::string& line) {
    if (sharesTerminal_) bar_->Erase();
    PrintLine(line);
    if (sharesTerminal_) {
      FlushOut();
      bar_->Redraw();
    }
  }

  const TFolderRun& run_;
  const TBatchOptions& options_;
  TTerminalProgress* bar_;
  int& done_;
  Lines lead_;
  const bool sharesTerminal_;
};

// The plan's folders, in order, for one run over all of them. A folder that
// converts nothing (its problems, a folder without BMP files, an output
// folder that can't be made) still gets its lines in its place: they lead
// the next folder's, or follow the run.
class PlanFolders : public TFolderSequence {
public:
  PlanFolders(const std::vector<TFolderRun>& runs, bool headers, const TBatchOptions& options, TTerminalProgress* bar,
              int& done, Outcome& outcome)
      : runs_(runs), headers_(headers), options_(options), bar_(bar), done_(done), outcome_(outcome) {}

  TBatchView* NextFolder() override {
    while (next_ < runs_.size()) {
      const TFolderRun& run = runs_[next_++];
      if (Converts(run)) {
        views_.push_back(std::make_unique<ConsoleView>(run, options_, bar_, done_, std::move(lead_)));
        lead_.clear();
        return views_.back().get();
      }
    }
    return nullptr;
  }

  // The lines of the folders after the last one that converted.
  void PrintRest() {
    while (NextFolder() != nullptr) {
    }
    for (const auto& line : lead_) line();
    lead_.clear();
  }

private:
  // Queues the folder's lines; true when it has files to run.
  bool Converts(const TFolderRun& run) {
    TTerminalProgress* bar = bar_;
    Outcome& outcome = outcome_;
    for (const TPlanProblem& p : run.Problems) lead_.push_back([bar, &p] { Complain(bar, p.Path, p.Reason); });
    outcome.Failed |= !run.Problems.empty();
    if (run.Names.empty() && !run.Named) return false;
    if (headers_ && !options_.Quiet) {
      const std::string& f = run.Folder;
      lead_.push_back([&f] { PrintLine(EscapedForLine(f.size() > 1 ? f.substr(0, f.size() - 1) : f) + ":"); });
    }
    if (run.Names.empty()) {
      lead_.push_back([] {
        PrintLine(SNoBitmapFiles);
        FlushOut();
      });
      return false;
    }
    const int files = static_cast<int>(run.Names.size());
    outcome.Files += files;
    if (!run.OutputFolder.empty()) {
      if (const int error = MakeFolders(run.OutputFolder)) {
        outcome.Failed = true;
        int& done = done_;
        lead_.push_back([bar, &run, error, files, &done] {
          Complain(bar, run.OutputFolder, std::strerror(error));
          done += files;
          if (bar) bar->Update(done);
        });
        return false;
      }
    }
    return true;
  }

  const std::vector<TFolderRun>& runs_;
  const bool headers_;
  const TBatchOptions& options_;
  TTerminalProgress* bar_;
  int& done_;
  Outcome& outcome_;
  size_t next_ = 0;
  Lines lead_;
  std::vector<std::unique_ptr<ConsoleView>> views_;
};

// The names of --files-from; false after saying why it could not be read.
bool ReadList(const TBatchOptions& options, std::vector<std::string>& paths) {
  const bool standardInput = options.FilesFrom == "-";
  const int fd = standardInput ? STDIN_FILENO : open(options.FilesFrom.c_str(), O_RDONLY | O_CLOEXEC);
  bool read = fd >= 0 && ReadNameList(fd, options.NullSeparated, paths);
  const int error = errno;
  if (fd >= 0 && !standardInput) close(fd);
  if (!read) Complain(nullptr, options.FilesFrom, std::strerror(error));
  return read;
}

// Help and version go where scripts may check them too: a write error is an error.
int PrintAndExit(const std::string& text) {
  PrintLine(text);
  FlushOut();
  if (stdoutError == 0) return 0;
  std::fprintf(stderr, "picvert-batch: write error on standard output: %s\n", std::strerror(stdoutError));
  return 1;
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
    std::string help = BatchHelp();
    help.pop_back();
    return PrintAndExit(help);
  }
  if (options.Version) return PrintAndExit(std::string("picvert-batch ") + PICVERT_VERSION);

  std::vector<std::string> paths = options.Paths;
  if (!options.FilesFrom.empty() && !ReadList(options, paths)) return 2;
  const std::vector<TFolderRun> runs = PlanRuns(paths, {options.OutputDir, options.Recursive});
  int total = 0;
  for (const TFolderRun& run : runs) total += static_cast<int>(run.Names.size());

  std::unique_ptr<TTerminalProgress> bar;
  if (!options.Quiet && total > 0 && isatty(STDERR_FILENO)) {
    bar = std::make_unique<TTerminalProgress>(STDERR_FILENO);
    barFd = STDERR_FILENO;
    EraseBarOnSignals();
    bar->Start(total);
  }

  InitializeJpegUnit();
  Outcome outcome;
  int done = 0;
  // Folder lines only where there is more than one run to tell apart.
  const bool headers = std::count_if(runs.begin(), runs.end(), [](const TFolderRun& r) {
                         return !r.Names.empty() || r.Named;
                       }) > 1;
  // One run for every folder: a tree of small folders would otherwise spend
  // more on starting, waking and joining threads than on converting.
  PlanFolders folders(runs, headers, options, bar.get(), done, outcome);
  if (total > 0) {
    TPoolSettings poolSettings;
    // No more workers than files: a worker that never gets one is only a cost.
    poolSettings.Threads = options.Jobs > 0 ? options.Jobs : TConversionPool::DefaultWorkers();
    poolSettings.Workers = std::min(poolSettings.Threads, total);
    poolSettings.Convert = ConvertTask;
    TConversionPool pool(std::move(poolSettings));
    if (RunBatchConversion(folders, pool) != 0) outcome.Failed = true;
  }
  folders.PrintRest();
  bar.reset();
  barFd = -1;
  FinalizeJpegUnit();

  int status = outcome.Files == 0 ? 2 : outcome.Failed ? 1 : 0;
  FlushOut();
  if (stdoutError != 0) {
    std::fprintf(stderr, "picvert-batch: write error on standard output: %s\n", std::strerror(stdoutError));
    status = std::max(status, 1);
  }
  return status;
}
