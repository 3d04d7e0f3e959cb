/*
 * Gives case-insensitive '*' and '?' name matching, a natural-order name comparison, and a folder
 * search built on them. FindFirst drops any earlier results, lists the folder once, and stats each
 * matching name to build its attribute bits. It keeps only entries whose attributes the caller
 * allowed, then sorts them with NaturalLess. FindFirst and FindNext both hand out entries through
 * Advance, which empties the search when the list runs out.
 */
#include "platform/system/file_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/system/sysutils.h"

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
      m = star + 1;
      // On a mismatch after a star, the star takes one more character of the name and matching
      // starts again just past the star: "xab" against "*ab" tries "ab" at x, fails, then succeeds
      // from the a.
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  // Trailing stars match nothing, so "abc" matches "abc*"; any other leftover in the mask means
  // the name ended too soon.
  return *m == 0;
}
}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  return MatchFrom(name.c_str(), mask.c_str());
}

bool NaturalLess(const std::string& a, const std::string& b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto lower = [](char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // By value without converting: leading zeros aside, the longer run is
      // the larger number, and runs of equal length compare digit by digit.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // "img2" against "img10": the runs have lengths 1 and 2, so img2 comes first.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const unsigned char ca = lower(a[i]), cb = lower(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // When one name runs out first, it comes first: a is less only if b still has characters.
  if (i < a.size() || j < b.size()) return j < b.size();
  // Equal so far, as with "img007" and "img7" once the zeros are skipped: the bytes decide, and
  // '0' < '7' puts "img007" first.
  return a < b;
}

bool TFileSearch::FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec) {
  Close();
  auto cut = pathAndMask.rfind(PathDelim);
  std::string folder = cut == std::string::npos ? "." : pathAndMask.substr(0, cut + 1);
  const std::string pattern = cut == std::string::npos ? pathAndMask : pathAndMask.substr(cut + 1);
  if (folder.empty()) folder = std::string(1, PathDelim);
  if (folder.back() != PathDelim) folder += PathDelim;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (!MatchesMask(name, pattern)) continue;
    const std::string full = folder + name;
    struct stat st;
    // stat follows symbolic links; the lstat fallback keeps a link whose target is gone instead of
    // dropping it.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= faDirectory;
    if (!name.empty() && name[0] == '.') a |= faHidden;
    if (access(full.c_str(), W_OK) != 0) a |= faReadOnly;
    if (!S_ISDIR(st.st_mode)) a |= faArchive;
    // Entries whose attributes lie outside the asked set are skipped, as the
    // platform's search does for directories, hidden and system entries.
    if ((a & (faDirectory | faHidden | faSysFile)) & ~attr) continue;
    entries_.push_back({std::move(name), a, st.st_size});
  }
  closedir(dir);
  std::sort(entries_.begin(), entries_.end(),
            [](const TSearchRec& x, const TSearchRec& y) { return NaturalLess(x.Name, y.Name); });
  return Advance(rec);
}

bool TFileSearch::FindNext(TSearchRec& rec) { return Advance(rec); }

void TFileSearch::Close() {
  entries_.clear();
  next_ = 0;
}

bool TFileSearch::Advance(TSearchRec& rec) {
  // Emptying the list here makes every later FindNext return false as well.
  if (next_ >= entries_.size()) {
    Close();
    return false;
  }
  rec = entries_[next_++];
  return true;
}

}  // namespace picvert
