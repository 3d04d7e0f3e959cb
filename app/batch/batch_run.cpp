#include "app/batch/batch_run.h"

#include <exception>
#include <memory>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/sysutils.h"

namespace picvert {

std::string OutputNameFor(const std::string& name) {
  return (name.size() > 3 ? name.substr(0, name.size() - 3) : std::string()) + "JPG";
}

bool ConvertBitmapFile(const std::string& sourcePath, const std::string& outputPath, std::string* reason) {
  try {
    auto jpeg = std::make_unique<TJPEGImage>();
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromBmpFile(sourcePath);
    // A picture without pixels would "convert" into an empty, unusable file.
    if (bitmap->Width() == 0 || bitmap->Height() == 0) {
      if (reason) *reason = SEmptyPicture;
      return false;
    }
    jpeg->CopyFrom(bitmap.get());
    jpeg->SaveToJpegFile(outputPath);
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

int RunBatchConversion(TBatchView& view) {
  if (view.EntryCount() == 0) {
    view.ShowMessage(SNoFilesChosen);
    return 0;
  }
  view.SetRunning(true);
  view.AppendLog(SRunStarted);
  const int n = view.EntryCount();
  int failed = 0;
  for (int i = 0; i < n && !view.StopRequested(); ++i) {
    // The list may have shrunk inside the message pump; never read past its end.
    if (i >= view.EntryCount()) break;
    const std::string folder = view.FolderText();
    const std::string name = view.Entry(i);
    const std::string output = folder + PathDelim + OutputNameFor(name);
    const std::string source = folder + PathDelim + name;
    std::string reason;
    if (!ConvertBitmapFile(source, output, &reason)) {
      ++failed;
      view.AppendLog(SFailurePrefix + folder + name + SFailureSuffix);
      view.FileFailed(folder + name, reason);
    }
    view.SetProgressText(std::to_string(i + 1) + "/" + std::to_string(view.EntryCount()));
    view.SelectEntry(i);
    view.ProcessMessages();
  }
  view.AppendLog(SRunFinished);
  view.SetRunning(false);
  return failed;
}

}  // namespace picvert
