// picvert-batch: the window's conversion run without a window, for scripts,
// servers and the benchmarks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "jpeg/jpeg_image.h"
#include "platform/sysutils.h"

namespace {

using namespace picvert;

constexpr const char* SNoBitmapFiles = "没有需要转换的BMP位图文件！";

// Prints what the window would show; there is nobody to pump messages for.
class ConsoleView : public TBatchView {
public:
  ConsoleView(std::string folder, std::vector<std::string> names)
      : folder_(std::move(folder)), names_(std::move(names)) {}

  std::string FolderText() override { return folder_; }
  int EntryCount() override { return static_cast<int>(names_.size()); }
  std::string Entry(int i) override { return names_[static_cast<size_t>(i)]; }
  void AppendLog(const std::string& line) override { std::printf("%s\n", line.c_str()); }
  void SetProgressText(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void SelectEntry(int) override {}
  void ProcessMessages() override { std::fflush(stdout); }
  void ShowMessage(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void SetRunning(bool) override {}
  bool StopRequested() override { return false; }

private:
  std::string folder_;
  std::vector<std::string> names_;
};

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: picvert-batch FOLDER\n"
               "Converts every BMP file directly inside FOLDER into a JPEG file beside it\n"
               "(quality 90, the stem kept, the ending \"JPG\"), printing the run's log lines and\n"
               "its progress. Exit status: 0 when every file converted, 1 when any failed,\n"
               "2 on a usage error or a folder without BMP files.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') return Usage(stderr);

  InitializeJpegUnit();
  // The folder text is the folder with one separator appended, as the window shows it.
  std::string folder = std::string(argv[1]) + PathDelim;
  std::vector<std::string> names;
  ScanForBitmapFiles(folder, [&](const std::string& name) { names.push_back(name); });
  if (names.empty()) {
    std::printf("%s\n", SNoBitmapFiles);
    FinalizeJpegUnit();
    return 2;
  }
  ConsoleView view(folder, std::move(names));
  int failed = RunBatchConversion(view);
  FinalizeJpegUnit();
  return failed == 0 ? 0 : 1;
}
