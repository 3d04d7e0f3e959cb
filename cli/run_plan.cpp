#include "cli/run_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "platform/system/file_search.h"
#include "platform/system/sysutils.h"

namespace picvert {

namespace {

// The folder text without its separator, as a path is shown: "/" stays "/".
std::string Shown(const std::string& folder) {
  return folder.size() > 1 && folder.back() == PathDelim ? folder.substr(0, folder.size() - 1) : folder;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// 0 when the folder can be read, or why not.
int OpenError(const std::string& folder) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  return dir ? 0 : errno;
}

class Planner {
public:
  explicit Planner(const TPlanSettings& settings)
      : settings_(settings), outputDir_(FolderText(settings.OutputDir)) {}

  void Add(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      AddFolder(path);
      return;
    }
    const int statError = errno;
    const size_t cut = path.rfind(PathDelim);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // A dangling link named .bmp goes to its run like one the scan finds: the run says why it fails.
    if (lstat(path.c_str(), &st) != 0) {
      Problem(path, std::strerror(statError));
    } else if (!MatchesMask(name, "*.bmp")) {
      // Its output name would be made by cutting the last three bytes, and "x.JPG" would be its own output.
      Problem(path, "not a BMP file name: it does not end in \".bmp\"");
    } else {
      AddFile(cut == std::string::npos ? "." : path.substr(0, cut + 1), name, path);
    }
  }

  std::vector<TFolderRun> Take() { return std::move(runs_); }

private:
  void Problem(const std::string& path, const std::string& reason) {
    TFolderRun run;
    run.Problems.push_back({path, reason});
    runs_.push_back(std::move(run));
  }

  void AddFolder(const std::string& path) {
    const std::string folder = FolderText(path);
    const size_t first = runs_.size();
    if (!settings_.Recursive) {
      if (const int error = OpenError(folder)) {
        Problem(Shown(folder), std::strerror(error));
        return;
      }
      AddFolderRun(folder, outputDir_, true);
      return;
    }
    Walk(folder, outputDir_);
    // A tree without a single BMP file says so once, for the folder named.
    const bool any = std::any_of(runs_.begin() + static_cast<long>(first), runs_.end(),
                                 [](const TFolderRun& r) { return !r.Names.empty(); });
    if (!any) {
      TFolderRun run;
      run.Folder = folder;
      run.Named = true;
      runs_.insert(runs_.begin() + static_cast<long>(first), std::move(run));
    }
  }

  void Walk(const std::string& folder, const std::string& output) {
    std::vector<std::string> names, subfolders;
    if (const int error = ScanForBitmapFilesAndFolders(folder, names, subfolders)) {
      Problem(Shown(folder), std::strerror(error));
      return;
    }
    AddFolderRun(folder, output, false, std::move(names));
    for (const std::string& sub : subfolders)
      Walk(folder + sub + PathDelim, output.empty() ? output : output + sub + PathDelim);
  }

  void AddFolderRun(const std::string& folder, const std::string& output, bool named) {
    std::vector<std::string> names;
    ScanForBitmapFiles(folder, [&](const std::string& name) { names.push_back(name); });
    AddFolderRun(folder, output, named, std::move(names));
  }

  void AddFolderRun(const std::string& folder, const std::string& output, bool named, std::vector<std::string> names) {
    TFolderRun run;
    run.Folder = folder;
    run.OutputFolder = output;
    run.Named = named;
    run.Names = std::move(names);
    if (run.Names.empty() && !named) return;
    runs_.push_back(std::move(run));
    ClaimOutputs(runs_.size() - 1);
  }

  void AddFile(const std::string& folderPath, const std::string& name, const std::string& path) {
    const std::string folder = FolderText(folderPath);
    std::string output;
    if (!outputDir_.empty()) {
      std::string mirrored;
      if (!MirroredFolder(folder, mirrored)) {
        Problem(path, "a folder given with \"..\" has no place under the output folder");
        return;
      }
      output = outputDir_ + mirrored;
    }
    auto [it, added] = fileRuns_.try_emplace(folder, runs_.size());
    if (added) {
      TFolderRun run;
      run.Folder = folder;
      run.OutputFolder = output;
      runs_.push_back(std::move(run));
    }
    const size_t at = it->second;
    if (ClaimOutput(at, output.empty() ? folder : output, name)) {
      runs_[at].Names.push_back(name);
    } else {
      runs_[at].Problems.push_back({folder + name, ClashReason(output, name)});
    }
  }

  // The folder as named, under the output folder: its "." parts and a
  // leading separator dropped; false when it climbs with "..".
  static bool MirroredFolder(const std::string& folder, std::string& mirrored) {
    mirrored.clear();
    size_t start = 0;
    while (start < folder.size()) {
      size_t end = folder.find(PathDelim, start);
      if (end == std::string::npos) end = folder.size();
      const std::string part = folder.substr(start, end - start);
      if (part == "..") return false;
      if (!part.empty() && part != ".") mirrored += part + PathDelim;
      start = end + 1;
    }
    return true;
  }

  // With an output folder, runs of different folders may meet in one output
  // folder, and a later run would replace what an earlier one just wrote. A
  // run's own clashes (photo.bmp and photo.BMP) are its own to report.
  void ClaimOutputs(size_t at) {
    if (outputDir_.empty()) return;
    TFolderRun& run = runs_[at];
    std::vector<std::string> kept;
    for (std::string& name : run.Names) {
      if (ClaimOutput(at, run.OutputFolder, name))
        kept.push_back(std::move(name));
      else
        run.Problems.push_back({run.Folder + name, ClashReason(run.OutputFolder, name)});
    }
    // Files that are all another run's to write are no folder without BMP files.
    if (kept.empty()) run.Named = false;
    run.Names = std::move(kept);
  }

  bool ClaimOutput(size_t at, const std::string& outputFolder, const std::string& name) {
    if (outputDir_.empty()) return true;
    const auto [it, added] = claimed_.try_emplace(outputFolder + OutputNameFor(name), at);
    return added || it->second == at;
  }

  static std::string ClashReason(const std::string& outputFolder, const std::string& name) {
    return "an earlier file writes \"" + outputFolder + OutputNameFor(name) + "\"";
  }

  const TPlanSettings& settings_;
  const std::string outputDir_;
  std::vector<TFolderRun> runs_;
  std::map<std::string, size_t> fileRuns_;  // folder text: the run its named files join
  std::map<std::string, size_t> claimed_;   // output path: the run writing it
};

}  // namespace

std::string FolderText(const std::string& path) {
  if (path.empty()) return path;
  std::string out;
  for (char c : path)
    if (c != PathDelim || out.empty() || out.back() != PathDelim) out += c;
  if (out.back() != PathDelim) out += PathDelim;
  return out;
}

std::vector<TFolderRun> PlanRuns(const std::vector<std::string>& paths, const TPlanSettings& settings) {
  Planner planner(settings);
  for (const std::string& path : paths) planner.Add(path);
  return planner.Take();
}

bool ReadNameList(int fd, bool nulSeparated, std::vector<std::string>& names) {
  const char end = nulSeparated ? '\0' : '\n';
  std::string name;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != end) {
        name += buf[i];
      } else if (!name.empty()) {
        names.push_back(std::move(name));
        name.clear();
      }
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return true;
}

int MakeFolders(const std::string& folder) {
  for (size_t cut = folder.find(PathDelim, 1); cut != std::string::npos; cut = folder.find(PathDelim, cut + 1)) {
    const std::string part = folder.substr(0, cut);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st;
    if (error != EEXIST || stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error == EEXIST ? ENOTDIR : error;
  }
  return 0;
}

}  // namespace picvert
