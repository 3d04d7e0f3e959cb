#include "app/batch/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// A folder of the walk: one the entry names itself, never a link to one.
bool IsOwnFolder(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

int Scan(std::string path, std::vector<std::string>& names, std::vector<std::string>* subfolders) {
  if (path.empty() || path.back() != PathDelim) path += PathDelim;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return errno;
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (MatchesMask(name, "*.bmp") && !IsFolder(dir.get(), *entry)) {
      names.emplace_back(name);
    } else if (subfolders != nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
               IsOwnFolder(dir.get(), *entry)) {
      subfolders->emplace_back(name);
    }
  }
  dir.reset();
  // The file system's own order is a hash order on many systems.
  std::sort(names.begin(), names.end(), NaturalLess);
  if (subfolders != nullptr) std::sort(subfolders->begin(), subfolders->end(), NaturalLess);
  return 0;
}

}  // namespace

void ScanForBitmapFiles(std::string path, const std::function<void(const std::string&)>& add) {
  std::vector<std::string> names;
  Scan(std::move(path), names, nullptr);
  for (const std::string& name : names) add(name);
}

int ScanForBitmapFilesAndFolders(std::string path, std::vector<std::string>& names,
                                 std::vector<std::string>& subfolders) {
  return Scan(std::move(path), names, &subfolders);
}

}  // namespace picvert
