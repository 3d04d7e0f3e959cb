#include "platform/system/folder_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/sysutils.h"

namespace picvert {

TFolderHandle::TFolderHandle(std::string path) : path_(std::move(path)) {
  const char* name = path_.empty() ? "." : path_.c_str();
  fd_ = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder the user may enter but not list still holds files to open by name.
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

TFolderHandle::~TFolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TFolderHandle::PathOf(const std::string& name) const {
  if (name == ".") return path_.empty() ? name : path_;  // the folder itself, as the user named it
  if (path_.empty() || path_.back() == PathDelim) return path_ + name;
  return path_ + PathDelim + name;
}

void TFolderHandle::Sync() const {
  if (fd_ < 0) return;
  if (FlushToDisk(fd_) == 0 || errno != EBADF) return;
  // Opened only to be entered: a descriptor that may be flushed, if the folder gives one.
  const int readable = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  FlushToDisk(readable);
  ::close(readable);
}

std::pair<std::string, std::string> TFolderHandle::Split(const std::string& path) {
  const auto slash = path.find_last_of(PathDelim);
  if (slash == std::string::npos) return {std::string(), path};
  std::string name = path.substr(slash + 1);
  return {path.substr(0, slash + 1), name.empty() ? "." : name};
}

}  // namespace picvert
