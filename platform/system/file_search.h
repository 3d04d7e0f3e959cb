#pragma once
// A directory search in the manner of the platform's find-first / find-next
// calls: entries matching a mask, in natural name order.
#include <cstdint>
#include <string>
#include <vector>

namespace picvert {

inline constexpr uint32_t faReadOnly = 1;
inline constexpr uint32_t faHidden = 2;
inline constexpr uint32_t faSysFile = 4;
inline constexpr uint32_t faVolumeID = 8;
inline constexpr uint32_t faDirectory = 16;
inline constexpr uint32_t faArchive = 32;
inline constexpr uint32_t faAnyFile = 63;

struct TSearchRec {
  std::string Name;     // the bare (long) name
  uint32_t Attr = 0;    // faDirectory, faHidden (dot names), faReadOnly ...
  int64_t Size = 0;
};

// Matches a name against a mask of '*' and '?' wildcards, ignoring letter case.
bool MatchesMask(const std::string& name, const std::string& mask);

// Natural order: runs of digits compare by their value ("img2" before
// "img10"), letters without regard to case; names equal so far are ordered
// by their bytes, so no two different names tie.
bool NaturalLess(const std::string& a, const std::string& b);

// A search over one folder. The mask is a folder path followed by a name
// pattern ("/photos/*.bmp"); a doubled separator counts as one. The file
// system's own order is a hash order on many systems, so the entries are
// read at FindFirst and handed out in natural order: every caller (the list,
// the run, the headless program) sees the same sequence.
class TFileSearch {
public:
  TFileSearch() = default;
  ~TFileSearch() { Close(); }
  TFileSearch(const TFileSearch&) = delete;
  TFileSearch& operator=(const TFileSearch&) = delete;

  // False when nothing matches or the folder can't be read.
  bool FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec);
  // False at the end of the folder or on any error.
  bool FindNext(TSearchRec& rec);
  void Close();

private:
  bool Advance(TSearchRec& rec);

  std::vector<TSearchRec> entries_;
  size_t next_ = 0;
};

}  // namespace picvert
