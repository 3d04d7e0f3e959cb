#include "platform/windowing/folder_places.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <string_view>

namespace picvert {

namespace {

bool IsWithin(const std::string& path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Mounts the system makes for itself: boot partitions, programs packed as
// images, bind mounts of its own files, run-time folders. Removable media
// that the desktop mounts under /run/media are the user's.
bool IsSystemMount(const std::string& root) {
  if (IsWithin(root, "/run/media")) return false;
  for (std::string_view folder : {"/boot", "/efi", "/etc", "/snap", "/usr", "/var", "/opt", "/proc", "/sys", "/dev", "/run", "/tmp"})
    if (IsWithin(root, folder)) return true;
  return false;
}

bool IsNetworkShare(const std::string& type) {
  for (std::string_view t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"})
    if (type == t) return true;
  return false;
}

// A disk partition, a memory card or a network share: somewhere pictures live.
// Memory file systems and read-only program images ("squashfs") are not,
// though some of them sit on a device.
bool HoldsData(const TMountedVolume& v) {
  if (!v.Ready || v.RootPath.empty() || IsSystemMount(v.RootPath)) return false;
  if (v.FileSystemType == "squashfs") return false;
  return v.Device.starts_with("/dev/") || IsNetworkShare(v.FileSystemType);
}

std::string ExistingFolder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir() ? QDir::cleanPath(path).toStdString() : std::string();
}

}  // namespace

std::vector<std::string> FolderDialogPlaces(const TUserFolders& user, const std::vector<TMountedVolume>& volumes) {
  std::vector<std::string> places;
  auto add = [&places](const std::string& path) {
    if (!path.empty() && std::find(places.begin(), places.end(), path) == places.end()) places.push_back(path);
  };
  add(user.Home);
  add(user.Desktop);
  add(user.Pictures);
  add("/");
  std::vector<std::string> data;
  for (const TMountedVolume& v : volumes)
    if (HoldsData(v)) data.push_back(v.RootPath);
  std::sort(data.begin(), data.end());
  for (const std::string& path : data) add(path);
  return places;
}

std::vector<std::string> FolderDialogPlaces() {
  const TUserFolders user{ExistingFolder(QDir::homePath()),
                          ExistingFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)),
                          ExistingFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))};
  std::vector<TMountedVolume> volumes;
  for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
    // A bind mount of a single file is no place to open.
    if (!s.isValid() || !QFileInfo(s.rootPath()).isDir()) continue;
    volumes.push_back({QDir::cleanPath(s.rootPath()).toStdString(), s.device().toStdString(),
                       s.fileSystemType().toStdString(), s.isReady()});
  }
  return FolderDialogPlaces(user, volumes);
}

}  // namespace picvert
