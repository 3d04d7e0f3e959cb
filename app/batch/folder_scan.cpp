#include "app/batch/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/system/file_search.h"
#include "platform/system/sysutils.h"

namespace picvert {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// What the folder's entry says, asking the system only when it does not say
// enough: the scan of a folder of thousands of files then costs no lookup per
// file. A link counts as what it points to, a dangling one as a file (its run
// says why it fails).
bool IsFolder(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void ScanForBitmapFiles(std::string path, const std::function<void(const std::string&)>& add) {
  if (path.empty() || path.back() != PathDelim) path += PathDelim;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    if (MatchesMask(entry->d_name, "*.bmp") && !IsFolder(dir.get(), *entry)) names.emplace_back(entry->d_name);
  }
  dir.reset();
  // The file system's own order is a hash order on many systems.
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) add(name);
}

}  // namespace picvert
