/*
 * Walks one directory with opendir and readdir, returning the entries whose names match a
 * case-insensitive glob with '*' and '?'. FindFirst closes any earlier search, splits its argument
 * at the last PathDelim into a folder and a pattern, opens the folder and takes the first match.
 * FindNext continues while the directory is open. Advance derives each entry's attributes from
 * stat and access and skips entries with directory, hidden or system bits that were not asked for.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/sysutils.h"

namespace picvert {

namespace {
bool MatchFrom(const char* n, const char* m) {
  // Iterative glob with a single backtrack point: linear enough for file names.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*m == '*') {
      star = m++;
      resume = n;
    } else if (*m == '?' ||
               std::tolower(static_cast<unsigned char>(*m)) == std::tolower(static_cast<unsigned char>(*n))) {
      ++m;
      ++n;
    } else if (star) {
      // On a mismatch the last '*' takes one more name character; with "a.b.jpg" against "*.jpg",
      // the star first tries "a", fails at "b", then takes "a.b".
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}
}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  return MatchFrom(name.c_str(), mask.c_str());
}

bool TFileSearch::FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec) {
  Close();
  auto cut = pathAndMask.rfind(PathDelim);
  // With no delimiter, the current folder is searched and the whole argument becomes the pattern.
  folder_ = cut == std::string::npos ? "." : pathAndMask.substr(0, cut + 1);
  pattern_ = cut == std::string::npos ? pathAndMask : pathAndMask.substr(cut + 1);
  if (folder_.empty()) folder_ = std::string(1, PathDelim);
  attr_ = attr;
  dir_ = opendir(folder_.c_str());
  if (dir_ == nullptr) return false;
  if (!Advance(rec)) {
    Close();
    return false;
  }
  return true;
}

bool TFileSearch::FindNext(TSearchRec& rec) { return dir_ != nullptr && Advance(rec); }

void TFileSearch::Close() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
}

bool TFileSearch::Advance(TSearchRec& rec) {
  DIR* dir = static_cast<DIR*>(dir_);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (!MatchesMask(name, pattern_)) continue;
    std::string full = folder_;
    if (full.back() != PathDelim) full += PathDelim;
    full += name;
    struct stat st;
    // stat follows links; for a dangling link lstat describes the link itself, and entries that
    // neither call can read are skipped.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= faDirectory;
    // Every leading dot counts, so "." and ".." are hidden too and are skipped unless faHidden is
    // asked for.
    if (!name.empty() && name[0] == '.') a |= faHidden;
    // Read-only means this process lacks write access, which can differ from the file's mode bits.
    if (access(full.c_str(), W_OK) != 0) a |= faReadOnly;
    if (!S_ISDIR(st.st_mode)) a |= faArchive;
    // Entries whose attributes lie outside the asked set are skipped, as the
    // platform's search does for directories, hidden and system entries.
    if ((a & (faDirectory | faHidden | faSysFile)) & ~attr_) continue;
    rec.Name = name;
    rec.Attr = a;
    rec.Size = st.st_size;
    return true;
  }
  return false;
}

}  // namespace picvert
