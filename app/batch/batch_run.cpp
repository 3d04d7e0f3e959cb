#include "app/batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <map>
#include <set>

#include "app/batch/conversion_pool.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/atomic_file.h"
#include "platform/folder_handle.h"
#include "platform/pixel_services.h"
#include "platform/sysutils.h"

namespace picvert {

std::string OutputNameFor(const std::string& name) {
  return (name.size() > 3 ? name.substr(0, name.size() - 3) : std::string()) + "JPG";
}

namespace {

// The one conversion, whichever way its files are named.
template <class Load, class Save>
bool Convert(const Load& load, const Save& save, std::string* reason) {
  try {
    auto jpeg = std::make_unique<TJPEGImage>();
    auto bitmap = std::make_unique<TBitmap>();
    load(*bitmap);
    // A picture without pixels would "convert" into an empty, unusable file.
    if (bitmap->Width() == 0 || bitmap->Height() == 0) {
      if (reason) *reason = SEmptyPicture;
      return false;
    }
    jpeg->CopyFrom(bitmap.get());
    save(*jpeg);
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

}  // namespace

bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath, std::string* reason) {
  return Convert([&](TBitmap& bitmap) { bitmap.LoadFromBmpFile(sourcePath); },
                 [&](TJPEGImage& jpeg) { jpeg.CompressToJpegFile(outputPath); }, reason);
}

bool ConvertBitmapFile(const TFolderHandle& folder, const std::string& sourceName, const std::string& outputName,
                       std::string* reason) {
  return Convert([&](TBitmap& bitmap) { bitmap.LoadFromBmpFile(folder, sourceName); },
                 [&](TJPEGImage& jpeg) { jpeg.CompressToJpegFile(folder, outputName); }, reason);
}

int RunBatchConversion(TBatchView& view, int jobs) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  view.SetRunning(true);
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
  TConversionPool pool(std::min(jobs, n), TConversionPool::DefaultPixelBudget());

  // Each folder text is opened once, at its first file, and every file of
  // the run named by it is read and written in that folder, wherever the
  // text points later; its renames are made durable once, at the end.
  std::map<std::string, std::shared_ptr<const TFolderHandle>> folders;
  // Two names that differ only in the extension's case (photo.bmp, photo.BMP)
  // share an output: the first one in the list keeps it.
  std::set<std::string> outputs;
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
      const std::string outputName = OutputNameFor(name);
      const std::string output = folder + PathDelim + outputName;
      auto& handle = folders[folder];
      if (handle == nullptr) {
        handle = std::make_shared<const TFolderHandle>(folder);
        RemoveStaleTemporaryFiles(*handle);
      }
      shown.push_back(folder + name);
      if (outputs.insert(ExpandFileName(output)).second) {
        pool.Submit({next, handle, name, outputName});
      } else {
        pool.Refuse(next, "An earlier file of this run writes \"" + output + "\"");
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
  for (const auto& [text, folder] : folders) folder->Sync();
  view.AppendLog(SRunFinished);
  view.SetRunning(false);
  return failed;
}

}  // namespace picvert
