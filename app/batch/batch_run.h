#pragma once
// The batch conversion run, written once for the window and the headless
// program: it reads and writes the window's state only through TBatchView.
#include <string>

#include "app/batch/conversion_pool.h"

namespace picvert {

class TFileStream;
class TFolderHandle;

// How a run writes its outputs. The defaults are the window's: beside the
// sources, quality 90, every file converted, the outputs' times their own.
struct TConversionSettings {
  std::string OutputFolder;  // empty: beside the sources
  int Quality = 90;          // 1 to 100
  bool Update = false;       // skip a file whose output is no older than it
  bool KeepTimes = false;    // the output takes its source's modification time
};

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
  // Read once when a run starts.
  virtual TConversionSettings Settings() { return {}; }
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
// own message in *reason when asked for. Of the settings, only the quality
// and the kept time apply here.
bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath,
                       std::string* reason = nullptr, const TConversionSettings& settings = {});
// The same for a source and an output named in folders opened before.
bool ConvertBitmapFile(const TFolderHandle& sourceFolder, const std::string& sourceName,
                       const TFolderHandle& outputFolder, const std::string& outputName,
                       std::string* reason = nullptr, const TConversionSettings& settings = {});
// The same for a source opened before (fmOpenReadShareDenyWrite), read from its position on.
bool ConvertBitmapFile(TFileStream& source, const TFolderHandle& outputFolder, const std::string& outputName,
                       std::string* reason = nullptr, const TConversionSettings& settings = {});

// True when the output is a regular file whose modification time is not
// older than the source's, as make and "cp -u" decide.
bool OutputUpToDate(const TFolderHandle& sourceFolder, const std::string& sourceName,
                    const TFolderHandle& outputFolder, const std::string& outputName);

// The converter above with a run's folders and names for one file.
bool ConvertTask(const TConversionTask& task, std::string* reason);

// What a run uses beside its view: how it starts a worker and how a worker
// converts one file.
struct TRunServices {
  TThreadStarter StartThread = picvert::StartSystemThread;
  TConvertFile Convert = ConvertTask;
};

// Converts every listed file on `jobs` worker threads (0: one per core);
// with fewer the run goes on with those that started, and with none it
// converts on its own thread. Returns the number of files that failed.
// Everything the view shows follows the list's order, whatever order the
// files finish in.
int RunBatchConversion(TBatchView& view, int jobs = 0, const TRunServices& services = TRunServices());
// The same on a pool the caller keeps for several runs, so that a command of
// many small folders starts its threads and works out its memory budget
// once. The pool is ready for the next run when this returns: nothing of the
// run converts any more, whether it ended or stopped.
int RunBatchConversion(TBatchView& view, TConversionPool& pool);

// The folders of a run over several, each shown through a view of its own.
class TFolderSequence {
public:
  virtual ~TFolderSequence() = default;
  // The next folder's view, or nullptr after the last; it is asked for while
  // the folders before it still convert, and must live until the run returns.
  virtual TBatchView* NextFolder() = 0;
};

// Converts the folders as one run on the pool: a folder's files are queued
// while the last ones of the folder before still convert, so that the
// workers never wait between folders. Each view still sees a run of its own,
// after the folder before it has ended: SetRunning(true) and the start line
// once its turn comes, its files in order, then the end line and
// SetRunning(false). A folder that writes where one still in flight writes
// waits for it. A view with no entries is passed over; a stop ends the whole
// run. Returns the number of files that failed.
int RunBatchConversion(TFolderSequence& folders, TConversionPool& pool);

}  // namespace picvert
