#include "app/batch/folder_scan.h"

#include "platform/file_search.h"
#include "platform/sysutils.h"

namespace picvert {

void ScanForBitmapFiles(std::string path, const std::function<void(const std::string&)>& add) {
  if (path.empty() || path.back() != PathDelim) path += PathDelim;
  TFileSearch search;
  TSearchRec rec;
  for (bool found = search.FindFirst(path + "*.bmp", faAnyFile, rec); found; found = search.FindNext(rec)) {
    if ((rec.Attr & faDirectory) == 0) add(rec.Name);
  }
}

}  // namespace picvert
