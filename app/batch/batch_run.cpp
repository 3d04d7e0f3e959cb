#include "app/batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <map>
#include <set>
#include <unordered_set>

#include "app/batch/conversion_pool.h"
#include "graphics/bitmap.h"
#include "jpeg/bmp_embedded_jpeg.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/atomic_file.h"
#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/streams.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/sysutils.h"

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
timespec ModificationTime(const TFileStream& source) {
  struct stat st {};
  if (fstat(source.Handle(), &st) != 0) throw EFOpenError(source.FileName(), errno);
  return st.st_mtim;
}

void SetModificationTime(const TFolderHandle& folder, const std::string& name, const timespec& time) {
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  if (utimensat(folder.Descriptor(), name.c_str(), times, 0) != 0)
    throw Exception("Cannot set the time of \"" + folder.PathOf(name) + "\". " + SysErrorMessage(errno));
}

// Runs one conversion; what it raises becomes false and the reason.
template <class Conversion>
bool Reported(std::string* reason, Conversion convert) {
  try {
    return convert();
  } catch (const std::exception& e) {
    // Every failure of one file is the same failure to the run; its line says so.
    if (reason) *reason = e.what();
    return false;
  } catch (...) {
    if (reason) *reason = "Unknown error";
    return false;
  }
}

bool ConvertOpened(TFileStream& source, const TFolderHandle& outputFolder, const std::string& outputName,
                   std::string* reason, const TConversionSettings& settings) {
  const timespec sourceTime = settings.KeepTimes ? ModificationTime(source) : timespec{};
  auto jpeg = std::make_unique<TJPEGImage>();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->EmbeddedJpeg = DecodeBmpEmbeddedJpeg;
  bitmap->KeepCompressedFile = false;  // the bitmap is only copied into the JPEG image
  bitmap->LoadFromBmpFile(source);
  // A picture without pixels would "convert" into an empty, unusable file.
  if (bitmap->Width() == 0 || bitmap->Height() == 0) {
    if (reason) *reason = SEmptyPicture;
    return false;
  }
  jpeg->CopyFrom(bitmap.get());
  jpeg->SetCompressionQuality(settings.Quality);
  jpeg->CompressToJpegFile(outputFolder, outputName);
  if (settings.KeepTimes) SetModificationTime(outputFolder, outputName, sourceTime);
  return true;
}

}  // namespace

bool ConvertBitmapFile(TFileStream& source, const TFolderHandle& outputFolder, const std::string& outputName,
                       std::string* reason, const TConversionSettings& settings) {
  return Reported(reason, [&] { return ConvertOpened(source, outputFolder, outputName, reason, settings); });
}

bool ConvertBitmapFile(const TFolderHandle& sourceFolder, const std::string& sourceName,
                       const TFolderHandle& outputFolder, const std::string& outputName, std::string* reason,
                       const TConversionSettings& settings) {
  return Reported(reason, [&] {
    TFileStream source(sourceFolder, sourceName, TFileMode::fmOpenReadShareDenyWrite);
    return ConvertOpened(source, outputFolder, outputName, reason, settings);
  });
}

bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath, std::string* reason,
                       const TConversionSettings& settings) {
  const auto [sourceFolder, sourceName] = TFolderHandle::Split(sourcePath);
  const auto [outputFolder, outputName] = TFolderHandle::Split(outputPath);
  return ConvertBitmapFile(TFolderHandle(sourceFolder), sourceName, TFolderHandle(outputFolder), outputName, reason,
                           settings);
}

bool OutputUpToDate(const TFolderHandle& sourceFolder, const std::string& sourceName,
                    const TFolderHandle& outputFolder, const std::string& outputName) {
  struct stat source, output;
  return fstatat(sourceFolder.Descriptor(), sourceName.c_str(), &source, 0) == 0 &&
         fstatat(outputFolder.Descriptor(), outputName.c_str(), &output, 0) == 0 && S_ISREG(output.st_mode) &&
         NotOlder(output.st_mtim, source.st_mtim);
}

bool ConvertTask(const TConversionTask& task, std::string* reason) {
  static const TConversionSettings defaults;
  const TFolderHandle& outputFolder = task.OutputFolder ? *task.OutputFolder : *task.Folder;
  const TConversionSettings& settings = task.Settings ? *task.Settings : defaults;
  if (task.OpenedSource != nullptr)
    return ConvertBitmapFile(*task.OpenedSource, outputFolder, task.Output, reason, settings);
  return ConvertBitmapFile(*task.Folder, task.Source, outputFolder, task.Output, reason, settings);
}

int RunBatchConversion(TBatchView& view, int jobs, const TRunServices& services) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  // Pages kept from the run's stores go back once the pool's workers are
  // joined, so the last stores a worker deleted go back too.
  struct SpareStoresRelease {
    ~SpareStoresRelease() { ReleaseSpareStores(); }
  } releaseSpares;
  if (jobs <= 0) jobs = TConversionPool::DefaultWorkers();
  // No more workers than files: a worker that never gets one is only a cost.
  TPoolSettings poolSettings;
  poolSettings.Workers = std::min(jobs, view.EntryCount());
  poolSettings.Convert = services.Convert;
  poolSettings.StartThread = services.StartThread;
  TConversionPool pool(std::move(poolSettings));
  return RunBatchConversion(view, pool);
}

int RunBatchConversion(TBatchView& view, TConversionPool& pool) {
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
  // A few files wait queued, so that no worker idles while the run's thread
  // reports a file or a slow file before them holds up the report.
  const int ahead = 2 * std::max(1, pool.StartedWorkers()) + 2;

  // Each folder text is opened once, at its first file, and every file of
  // the run named by it is read and written in that folder, wherever the
  // text points later.
  std::map<std::string, std::shared_ptr<const TFolderHandle>> folders;
  auto openFolder = [&](const std::string& text) {
    auto& handle = folders[text];
    if (handle == nullptr) handle = std::make_shared<const TFolderHandle>(text);
    return handle;
  };
  // The folders written into: cleaned of interrupted saves before their
  // first file is written, and their renames made durable once, at the end,
  // not per file. A folder where every file is up to date is left alone.
  std::set<std::shared_ptr<const TFolderHandle>> written;
  // Nothing of this run (its settings, its folders) may stay in the pool
  // once it returns, however it ends; the next run then starts afresh.
  struct PoolReset {
    TConversionPool& pool;
    ~PoolReset() { pool.Reset(); }
  } poolReset{pool};
  // Two names that differ only in the extension's case (photo.bmp, photo.BMP)
  // share an output: the first one in the list keeps it. The output names
  // are kept by folder, each folder made absolute once: it asks the system.
  std::map<std::string, std::unordered_set<std::string>> outputsByFolder;
  std::unordered_set<std::string>* outputs = nullptr;  // those of the folder below
  std::string outputsFor;                              // the target folder text they are for
  // The files in flight in list order: what the failure line names (the
  // folder text and the entry) and whether the file was skipped as up to date.
  struct Queued {
    std::shared_ptr<const TFolderHandle> Folder;
    std::string Name;
    bool Skipped;
  };
  std::deque<Queued> queued;
  int next = 0, reported = 0, failed = 0;
  bool stopping = false;
  auto stop = [&] {
    stopping = true;
    pool.Stop();
  };
  // The next file in list order; false when the list shrank under it.
  auto report = [&](const TFileResult& result) {
    if (reported >= view.EntryCount()) return false;
    if (result.Outcome == TFileOutcome::Failed) {
      ++failed;
      const std::string shown = queued.front().Folder->Path() + queued.front().Name;
      view.AppendLog(SFailurePrefix + shown + SFailureSuffix);
      view.FileFailed(shown, result.Reason);
    }
    queued.pop_front();
    view.SetProgressText(std::to_string(reported + 1) + "/" + std::to_string(view.EntryCount()));
    view.SelectEntry(reported);
    ++reported;
    return true;
  };
  // The window answers while a large file converts, not only between files;
  // thousands of files skipped in a row pump only now and then.
  auto lastPump = std::chrono::steady_clock::now();
  auto pump = [&](bool due) {
    const auto now = std::chrono::steady_clock::now();
    if (!due && now - lastPump < std::chrono::milliseconds(10)) return;
    view.ProcessMessages();
    lastPump = now;
    if (!stopping && view.StopRequested()) stop();
  };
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
      const std::string name = view.Entry(next);
      const std::string outputName = OutputNameFor(name);
      const auto source = openFolder(view.FolderText());
      const auto target = settings.OutputFolder.empty() ? source : openFolder(settings.OutputFolder);
      queued.push_back({source, name, false});
      if (outputs == nullptr || target->Path() != outputsFor)
        outputs = &outputsByFolder[ExpandFileName(outputsFor = target->Path())];
      if (!outputs->insert(outputName).second) {
        pool.Refuse(next, "An earlier file of this run writes \"" + target->PathOf(outputName) + "\"");
      } else if (settings.Update && OutputUpToDate(*source, name, *target, outputName)) {
        queued.back().Skipped = true;
        if (reported == next) {
          // Nothing before it is in flight: it is reported now, without the pool.
          if (!report({TFileOutcome::Converted, {}})) {
            stop();
            break;
          }
          ++next;
          pump(false);
          continue;
        }
        pool.Skip(next);
      } else {
        if (written.insert(target).second) RemoveStaleTemporaryFiles(*target);
        pool.Submit({next, source, name, outputName, target == source ? nullptr : target, &settings});
      }
      ++next;
    }
    if (reported == next) break;

    // Files are reported in list order; a file done early waits for those before it.
    const TFileResult result = pool.TakeResult(reported, std::chrono::milliseconds(10));
    if (result.Outcome == TFileOutcome::Dropped) break;
    if (result.Outcome == TFileOutcome::Pending) {
      pump(false);
      continue;
    }
    const bool skipped = queued.front().Skipped;
    if (!report(result)) {
      stop();
      break;
    }
    pump(!skipped);
  }
  pool.Reset();
  for (const auto& folder : written) folder->Sync();
  view.AppendLog(SRunFinished);
  return failed;
}

}  // namespace picvert
