#include "app/batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/batch/conversion_pool.h"
#include "graphics/bitmap.h"
#include "jpeg/bmp_embedded_jpeg.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/atomic_file.h"
#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/streams.h"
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

namespace {

// One folder of a run, from its first file queued to its last reported.
struct TFolderPart {
  TBatchView* View = nullptr;
  TConversionSettings Settings;  // the tasks point here: a part never moves
  int First = 0;   // the run's index of its first file
  int Count = 0;   // its files when it was taken
  int Queued = 0;  // its files handed on so far
  bool Begun = false;
  // The output folder it starts with, as the system knows it; unknown when
  // it can't be opened.
  bool OutputKnown = false;
  dev_t OutputDevice = 0;
  ino_t OutputInode = 0;
  // Each folder text is opened once, at its first file, and every file of
  // the folder named by it is read and written in that folder, wherever the
  // text points later.
  std::map<std::string, std::shared_ptr<const TFolderHandle>> Folders;
  // The folders written into: cleaned of interrupted saves before their
  // first file is written, and their renames made durable once, at the end,
  // not per file. A folder where every file is up to date is left alone.
  std::set<std::shared_ptr<const TFolderHandle>> Written;
  // Two names that differ only in the extension's case (photo.bmp,
  // photo.BMP) share an output: the first one in the list keeps it. The
  // output names are kept by folder, each folder made absolute once: it asks
  // the system.
  std::map<std::string, std::unordered_set<std::string>> OutputsByFolder;
  std::unordered_set<std::string>* Outputs = nullptr;  // those of the folder below
  const TFolderHandle* OutputsOf = nullptr;

  std::shared_ptr<const TFolderHandle> FolderNamed(const std::string& text) {
    auto& handle = Folders[text];
    if (handle == nullptr) handle = std::make_shared<const TFolderHandle>(text);
    return handle;
  }

  // The output names taken so far in the folder.
  std::unordered_set<std::string>& OutputsIn(const TFolderHandle& folder) {
    if (OutputsOf != &folder) {
      Outputs = &OutputsByFolder[ExpandFileName(folder.Path())];
      OutputsOf = &folder;
    }
    return *Outputs;
  }

  bool SharesOutputFolderWith(const TFolderPart& other) const {
    return !OutputKnown || !other.OutputKnown ||
           (OutputDevice == other.OutputDevice && OutputInode == other.OutputInode);
  }
};

// The run over a sequence of folders. Its own thread queues files a few
// ahead of the one it reports, across folders, and reports them in order.
class TBatchRun {
public:
  TBatchRun(TFolderSequence& folders, TConversionPool& pool)
      : folders_(folders), pool_(pool) {}

  // Nothing of the run may stay in the pool once it returns, however it
  // ends, and no view is left shielded: the next run starts afresh.
  ~TBatchRun() {
    if (finished_) return;
    pool_.Reset();
    for (TFolderPart& part : parts_)
      if (part.Begun) part.View->SetRunning(false);
  }

  int Run() {
    for (;;) {
      QueueFilesAhead();
      if (reported_ == next_) break;
      if (!ReportNextFile()) break;
    }
    Finish();
    return failed_;
  }

private:
  // The submit half: hands the pool files until a few wait beyond the one
  // reported next, so that no worker idles while this thread reports a file
  // or a slow file before them holds up the report. The next folder's files
  // follow the last ones of the folder before without a pause.
  void QueueFilesAhead() {
    // The workers start with the first file handed to them.
    while (!stopping_ && next_ - reported_ < 2 * std::max(1, pool_.StartedWorkers()) + 2) {
      if (parts_.empty() || parts_.back().Queued == parts_.back().Count) {
        if (!TakeNextFolder()) return;
        continue;
      }
      TFolderPart& part = parts_.back();
      // The list may have shrunk inside the message pump; never read past its end.
      if (part.View->StopRequested() || part.Queued >= part.View->EntryCount()) {
        Stop();
        return;
      }
      QueueFile(part);
    }
  }

  // False when no folder is left, or when the next one must wait: it writes
  // where a folder still in flight writes, whose files would clash with its
  // own (an output locked by the other's save, an update decided before the
  // other's file is written).
  bool TakeNextFolder() {
    if (!waiting_) {
      TBatchView* view = folders_.NextFolder();
      if (view == nullptr) return false;
      waiting_ = Prepared(*view);
      if (waiting_->Count == 0) {  // nothing of it to run
        waiting_.reset();
        return true;
      }
    }
    for (const TFolderPart& inFlight : parts_)
      if (waiting_->SharesOutputFolderWith(inFlight)) return false;
    waiting_->First = next_;
    parts_.push_back(std::move(*waiting_));
    waiting_.reset();
    if (parts_.size() == 1) BeginFolder(parts_.front());
    return true;
  }

  static TFolderPart Prepared(TBatchView& view) {
    TFolderPart part;
    part.View = &view;
    part.Settings = view.Settings();
    part.Count = view.EntryCount();
    if (part.Count == 0) return part;
    const auto output = part.FolderNamed(part.Settings.OutputFolder.empty() ? view.FolderText()
                                                                            : part.Settings.OutputFolder);
    struct stat st;
    if (output->Descriptor() >= 0 && fstat(output->Descriptor(), &st) == 0) {
      part.OutputKnown = true;
      part.OutputDevice = st.st_dev;
      part.OutputInode = st.st_ino;
    }
    return part;
  }

  // The next file of the folder: refused, skipped as up to date, or converted.
  void QueueFile(TFolderPart& part) {
    TBatchView& view = *part.View;
    const int index = next_;
    std::string name = view.Entry(part.Queued++);
    std::string outputName = OutputNameFor(name);
    const auto source = part.FolderNamed(view.FolderText());
    const auto target = part.Settings.OutputFolder.empty() ? source : part.FolderNamed(part.Settings.OutputFolder);
    if (!part.OutputsIn(*target).insert(outputName).second) {
      pool_.Refuse(index, "An earlier file of this run writes \"" + target->PathOf(outputName) + "\"");
      queued_.push_back({source, std::move(name), false});
    } else if (part.Settings.Update && OutputUpToDate(*source, name, *target, outputName)) {
      if (reported_ == index) {
        // Nothing before it is in flight: it is reported now, without the pool.
        if (!ShowReported({TFileOutcome::Converted, {}}, nullptr, name)) {
          Stop();
          return;
        }
        ++next_;
        Pump(false);
        EndFolderWhenDone();
        return;
      }
      pool_.Skip(index);
      queued_.push_back({nullptr, {}, true});
    } else {
      if (part.Written.insert(target).second) RemoveStaleTemporaryFiles(*target);
      queued_.push_back({source, name, false});
      pool_.Submit({index, source, std::move(name), std::move(outputName), target == source ? nullptr : target,
                    &part.Settings});
    }
    ++next_;
  }

  // The report half: waits a little for the file reported next, and shows
  // it once its result is in. False when the run ends here.
  bool ReportNextFile() {
    // Files are reported in list order; a file done early waits for those before it.
    const TFileResult result = pool_.TakeResult(reported_, std::chrono::milliseconds(10));
    if (result.Outcome == TFileOutcome::Dropped) return false;
    if (result.Outcome == TFileOutcome::Pending) {
      Pump(false);
      return true;
    }
    const TQueuedFile file = std::move(queued_.front());
    queued_.pop_front();
    if (!ShowReported(result, file.Folder.get(), file.Name)) {
      Stop();
      return false;
    }
    Pump(!file.Skipped);
    EndFolderWhenDone();
    return true;
  }

  // Shows the file the report is at, a failure with the folder and name it
  // was read from. False when the list shrank under it.
  bool ShowReported(const TFileResult& result, const TFolderHandle* folder, const std::string& name) {
    TFolderPart& part = parts_.front();
    TBatchView& view = *part.View;
    const int i = reported_ - part.First;
    if (i >= view.EntryCount()) return false;
    if (result.Outcome == TFileOutcome::Failed) {
      ++failed_;
      const std::string shown = folder->Path() + name;
      view.AppendLog(SFailurePrefix + shown + SFailureSuffix);
      view.FileFailed(shown, result.Reason);
    }
    view.SetProgressText(std::to_string(i + 1) + "/" + std::to_string(view.EntryCount()));
    view.SelectEntry(i);
    ++reported_;
    pumped_ = &view;
    return true;
  }

  // A folder ends once its last file is reported and the messages after it
  // have run, as a run of its own would; the next one then begins.
  void EndFolderWhenDone() {
    TFolderPart& part = parts_.front();
    if (part.Queued != part.Count || reported_ != part.First + part.Count) return;
    EndFolder(part);
    parts_.pop_front();
    if (!parts_.empty()) BeginFolder(parts_.front());
  }

  void BeginFolder(TFolderPart& part) {
    part.Begun = true;
    part.View->SetRunning(true);
    part.View->AppendLog(SRunStarted);
  }

  void EndFolder(TFolderPart& part) {
    for (const auto& folder : part.Written) folder->Sync();
    part.View->AppendLog(SRunFinished);
    part.Begun = false;
    // The controls come back however the run ends, or the window stays shielded for good.
    part.View->SetRunning(false);
  }

  // The window answers while a large file converts, not only between files;
  // thousands of files skipped in a row pump only now and then.
  void Pump(bool due) {
    if (pumped_ == nullptr) pumped_ = parts_.front().View;
    const auto now = std::chrono::steady_clock::now();
    if (!due && now - lastPump_ < std::chrono::milliseconds(10)) return;
    pumped_->ProcessMessages();
    lastPump_ = now;
    if (!stopping_ && pumped_->StopRequested()) Stop();
  }

  void Stop() {
    stopping_ = true;
    pool_.Stop();
  }

  // Nothing converts any more; the folder reported last ends, and one whose
  // files were queued but never reported (a stop) keeps its writes durable.
  void Finish() {
    pool_.Reset();
    finished_ = true;
    for (TFolderPart& part : parts_) {
      if (part.Begun) {
        EndFolder(part);
      } else {
        for (const auto& folder : part.Written) folder->Sync();
      }
    }
    parts_.clear();
  }

  // A file in flight, in list order: what its failure line names (the folder
  // text and the entry) and whether it was skipped as up to date.
  struct TQueuedFile {
    std::shared_ptr<const TFolderHandle> Folder;
    std::string Name;
    bool Skipped;
  };

  TFolderSequence& folders_;
  TConversionPool& pool_;
  std::deque<TFolderPart> parts_;  // the front one is reported, the back one queued
  std::optional<TFolderPart> waiting_;  // taken from the sequence, not yet queued
  std::deque<TQueuedFile> queued_;
  TBatchView* pumped_ = nullptr;   // the view of the file reported last
  std::chrono::steady_clock::time_point lastPump_ = std::chrono::steady_clock::now();
  int next_ = 0, reported_ = 0, failed_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
};

// A sequence of the one folder a view shows.
class TOneFolder : public TFolderSequence {
public:
  explicit TOneFolder(TBatchView& view) : view_(&view) {}
  TBatchView* NextFolder() override { return std::exchange(view_, nullptr); }

private:
  TBatchView* view_;
};

}  // namespace

int RunBatchConversion(TFolderSequence& folders, TConversionPool& pool) {
  TBatchRun run(folders, pool);
  return run.Run();
}

int RunBatchConversion(TBatchView& view, TConversionPool& pool) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  TOneFolder folder(view);
  return RunBatchConversion(folder, pool);
}

int RunBatchConversion(TBatchView& view, int jobs, const TRunServices& services) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  if (jobs <= 0) jobs = TConversionPool::DefaultWorkers();
  // No more workers than files: a worker that never gets one is only a cost.
  TPoolSettings poolSettings;
  poolSettings.Workers = std::min(jobs, view.EntryCount());
  poolSettings.Threads = jobs;
  poolSettings.Convert = services.Convert;
  poolSettings.StartThread = services.StartThread;
  TConversionPool pool(std::move(poolSettings));
  return RunBatchConversion(view, pool);
}
}  // namespace picvert
