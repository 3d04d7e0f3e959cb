#include "app/batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <set>

#include "app/batch/conversion_pool.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/pixel_services.h"
#include "platform/sysutils.h"

namespace picvert {

std::string OutputNameFor(const std::string& name) {
  return (name.size() > 3 ? name.substr(0, name.size() - 3) : std::string()) + "JPG";
}

namespace {

bool NotOlder(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The source's time is taken before it is read: a source changed during the
// conversion then looks newer than its output, and the next update converts it again.
void SetModificationTime(const std::string& outputPath, const timespec& time) {
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  if (utimensat(AT_FDCWD, outputPath.c_str(), times, 0) != 0)
    throw Exception("Cannot set the time of \"" + outputPath + "\". " + SysErrorMessage(errno));
}

// Separators are not doubled where the folder text already ends in one.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == PathDelim ? folder + name : folder + PathDelim + name;
}

}  // namespace

bool OutputUpToDate(const std::string& sourcePath, const std::string& outputPath) {
  struct stat source, output;
  return stat(sourcePath.c_str(), &source) == 0 && stat(outputPath.c_str(), &output) == 0 &&
         S_ISREG(output.st_mode) && NotOlder(output.st_mtim, source.st_mtim);
}

bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath, std::string* reason,
                       const TConversionSettings& settings) {
  try {
    struct stat source {};
    if (settings.KeepTimes && stat(sourcePath.c_str(), &source) != 0)
      throw EFOpenError(sourcePath, errno);
    auto jpeg = std::make_unique<TJPEGImage>();
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromBmpFile(sourcePath);
    // A picture without pixels would "convert" into an empty, unusable file.
    if (bitmap->Width() == 0 || bitmap->Height() == 0) {
      if (reason) *reason = SEmptyPicture;
      return false;
    }
    jpeg->CopyFrom(bitmap.get());
    jpeg->SetCompressionQuality(settings.Quality);
    jpeg->CompressToJpegFile(outputPath);
    if (settings.KeepTimes) SetModificationTime(outputPath, source.st_mtim);
    return true;
  } catch (const std::exception& e) {
    // Every failure of one file is the same failure to the run; its line says so.
    if (reason) *reason = e.what();
    return false;
  } catch (...) {
    if (reason) *reason = "Unknown error";
    return false;
  }
}

bool ConvertTask(const TConversionTask& task, std::string* reason) {
  static const TConversionSettings defaults;
  return ConvertBitmapFile(task.Source, task.Output, reason, task.Settings ? *task.Settings : defaults);
}

int RunBatchConversion(TBatchView& view, int jobs, const TRunServices& services) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  const TConversionSettings settings = view.Settings();
  view.SetRunning(true);
  // The controls come back however the run ends, or the window stays shielded for good.
  struct RunningEnd {
    TBatchView& view;
    ~RunningEnd() { view.SetRunning(false); }
  } runningEnd{view};
  view.AppendLog(SRunStarted);
  const int n = view.EntryCount();
  if (jobs <= 0) jobs = TConversionPool::DefaultWorkers();
  // A few files wait queued, so that no worker idles while the run's thread
  // reports a file or a slow file before them holds up the report.
  const int ahead = 2 * jobs + 2;
  // Pages kept from the run's stores go back once the pool's workers are
  // joined, so the last stores a worker deleted go back too.
  struct SpareStoresRelease {
    ~SpareStoresRelease() { ReleaseSpareStores(); }
  } releaseSpares;
  // No more workers than files: a worker that never gets one is only a cost.
  TPoolSettings poolSettings;
  poolSettings.Workers = std::min(jobs, n);
  poolSettings.Convert = services.Convert;
  poolSettings.StartThread = services.StartThread;
  TConversionPool pool(std::move(poolSettings));

  // Folders whose renames are made durable once, at the end, not per file.
  std::set<std::string> folders;
  // Two names that differ only in the extension's case (photo.bmp, photo.BMP)
  // share an output: the first one in the list keeps it.
  std::set<std::string> outputs;
  std::string expanded, expandedFor;  // the last output folder made absolute
  // What the failure line of each file in flight names: the folder text and the entry.
  std::deque<std::string> shown;
  int next = 0, reported = 0, failed = 0;
  bool stopping = false;
  auto stop = [&] {
    stopping = true;
    pool.Stop();
  };
  auto lastPump = std::chrono::steady_clock::now();
  for (;;) {
    while (!stopping && next < n && next - reported < ahead) {
      if (view.StopRequested()) {
        stop();
        break;
      }
      // The list may have shrunk inside the message pump; never read past its end.
      if (next >= view.EntryCount()) {
        stop();
        break;
      }
      const std::string folder = view.FolderText();
      const std::string name = view.Entry(next);
      const std::string outputFolder = settings.OutputFolder.empty() ? folder : settings.OutputFolder;
      const std::string source = JoinPath(folder, name);
      const std::string output = JoinPath(outputFolder, OutputNameFor(name));
      if (folders.insert(outputFolder).second) RemoveStaleTemporaryFiles(outputFolder);
      shown.push_back(folder + name);
      // The folder is made absolute once, not for every file: it asks the system each time.
      if (outputFolder != expandedFor) expanded = ExpandFileName(expandedFor = outputFolder);
      if (!outputs.insert(expanded + PathDelim + OutputNameFor(name)).second) {
        pool.Refuse(next, "An earlier file of this run writes \"" + output + "\"");
      } else if (settings.Update && OutputUpToDate(source, output)) {
        pool.Skip(next);
      } else {
        pool.Submit({next, source, output, &settings});
      }
      ++next;
    }
    if (reported == next) break;

    // Files are reported in list order; a file done early waits for those before it.
    const TFileResult result = pool.TakeResult(reported, std::chrono::milliseconds(10));
    const TFileOutcome outcome = result.Outcome;
    if (outcome == TFileOutcome::Dropped) break;
    if (outcome != TFileOutcome::Pending) {
      if (reported >= view.EntryCount()) {
        stop();
        break;
      }
      if (outcome == TFileOutcome::Failed) {
        ++failed;
        view.AppendLog(SFailurePrefix + shown.front() + SFailureSuffix);
        view.FileFailed(shown.front(), result.Reason);
      }
      shown.pop_front();
      view.SetProgressText(std::to_string(reported + 1) + "/" + std::to_string(view.EntryCount()));
      view.SelectEntry(reported);
      ++reported;
    }
    // The window answers while a large file converts, not only between files.
    const auto now = std::chrono::steady_clock::now();
    if (outcome != TFileOutcome::Pending || now - lastPump >= std::chrono::milliseconds(10)) {
      view.ProcessMessages();
      lastPump = now;
      if (!stopping && view.StopRequested()) stop();
    }
  }
  pool.Stop();
  for (const std::string& folder : folders) SyncFolder(folder);
  view.AppendLog(SRunFinished);
  return failed;
}

}  // namespace picvert
