#pragma once
// What picvert-batch converts, worked out before the first file: the files
// and folders named on the command line and in a list, walked and grouped
// into one run per folder, in the order they were named.
#include <string>
#include <utility>
#include <vector>

namespace picvert {

// A path that can't be converted and why; each is a failure of the whole command.
struct TPlanProblem {
  std::string Path;
  std::string Reason;
};

struct TFolderRun {
  std::string Folder;        // the folder text: the folder, then one separator
  std::string OutputFolder;  // the same form; empty: outputs beside the sources
  std::vector<std::string> Names;      // bare names, in the run's order
  std::vector<TPlanProblem> Problems;  // reported when the run's turn comes
  bool Named = false;  // a FOLDER that was named: says so when it holds no BMP file
};

struct TPlanSettings {
  std::string OutputDir;  // empty: outputs beside their sources
  bool Recursive = false;
};

// Runs for the paths in order: a folder gives its own run (with Recursive,
// then one for each sub-folder holding BMP files, depth first, in natural
// order; symbolic links to folders are not followed); files are grouped by
// their folder into the run of the first file named there. With an output
// folder, a folder's files go directly under it, sub-folders mirrored, and a
// named file goes under it with the folder path it was named with.
std::vector<TFolderRun> PlanRuns(const std::vector<std::string>& paths, const TPlanSettings& settings);

// The path with runs of separators folded into one and ending in exactly one:
// the folder text of a run. "" stays "".
std::string FolderText(const std::string& path);

// Reads a list of names, each ending in a newline (or NUL), the last one
// perhaps without; empty names are skipped. False with errno set when the
// descriptor can't be read.
bool ReadNameList(int fd, bool nulSeparated, std::vector<std::string>& names);

// Makes the folder and any missing folder above it; 0 or the error number.
int MakeFolders(const std::string& folder);

}  // namespace picvert
