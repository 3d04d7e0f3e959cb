#pragma once
// The places the folder dialog offers beside its tree: the user's own
// folders, the root and the volumes that hold data, not the system's mounts.
#include <string>
#include <vector>

namespace picvert {

struct TMountedVolume {
  std::string RootPath;        // where it is mounted
  std::string Device;          // "/dev/sdb1", "server:/export", "tmpfs"
  std::string FileSystemType;  // "ext4", "nfs4", "squashfs"
  bool Ready = true;           // false: a drive without its medium
};

// Folders that don't exist are given as empty texts.
struct TUserFolders {
  std::string Home, Desktop, Pictures;
};

// Home, desktop and pictures, the root, then the data volumes by path; each
// folder once.
std::vector<std::string> FolderDialogPlaces(const TUserFolders& user, const std::vector<TMountedVolume>& volumes);

// The same for this user on this machine.
std::vector<std::string> FolderDialogPlaces();

}  // namespace picvert
