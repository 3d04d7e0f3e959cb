#pragma once
// The batch conversion run, written once for the window and the headless
// program: it reads and writes the window's state only through TBatchView.
#include <string>

namespace picvert {

class TFolderHandle;

// The state a run reads and writes: the folder text, the file-name list, the
// progress text, the list's selection and the log.
class TBatchView {
public:
  virtual ~TBatchView() = default;
  virtual std::string FolderText() = 0;
  virtual int EntryCount() = 0;
  virtual std::string Entry(int i) = 0;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void SetProgressText(const std::string& text) = 0;
  virtual void SelectEntry(int i) = 0;
  // Lets pending window messages run between files.
  virtual void ProcessMessages() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // Shields the controls that would start a second run or change the folder.
  virtual void SetRunning(bool running) = 0;
  // True once the user asked to close: no further file is started.
  virtual bool StopRequested() = 0;
  // Why a file failed, for views that tell more than the failure line.
  virtual void FileFailed(const std::string& /*path*/, const std::string& /*reason*/) {}
};

inline constexpr const char* SNoFilesChosen = "没有选择需要转换的文件！";
inline constexpr const char* SRunStarted = "开始转换!";
inline constexpr const char* SRunFinished = "批量转换结束！";
inline constexpr const char* SFailurePrefix = "转换：";
inline constexpr const char* SFailureSuffix = "发生错误，可能该文件不是正确的位图文件。";
inline constexpr const char* SEmptyPicture = "The picture has no pixels";

// The output name for a listed name: the name without its last three bytes, then "JPG".
std::string OutputNameFor(const std::string& name);

// Converts one file; false when anything failed (no output file is then left
// behind, and an existing one is kept as it was unless the failure came
// while it was rewritten in place, see TAtomicFileStream), with the error's
// own message in *reason when asked for.
bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath,
                       std::string* reason = nullptr);
// The same for a source and an output named in one folder.
bool ConvertBitmapFile(const TFolderHandle& folder, const std::string& sourceName, const std::string& outputName,
                       std::string* reason = nullptr);

// Converts every listed file on `jobs` worker threads (0: one per core);
// returns the number of files that failed. Everything the view shows follows
// the list's order, whatever order the files finish in.
int RunBatchConversion(TBatchView& view, int jobs = 0);

}  // namespace picvert
