#include "platform/system/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/sysutils.h"

namespace picvert {

namespace {

constexpr const char* kTempPrefix = ".picvert-";
constexpr const char* kTempSuffix = ".tmp";

bool IsTemporaryName(const std::string& name) {
  const std::string prefix = kTempPrefix, suffix = kTempSuffix;
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name no other save of this or another process picks at the same moment.
std::string FreshTemporaryName() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t tick = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%d-%llx-%llx%s", kTempPrefix, static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)),
                static_cast<unsigned long long>(tick & 0xFFFFFF), kTempSuffix);
  return buffer;
}

std::atomic<bool> gNamedOnly{false};

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TAtomicFileStream::TAtomicFileStream(const std::string& path) : path_(path) {
  auto [folderPath, name] = TFolderHandle::Split(path);
  ownFolder_ = std::make_unique<TFolderHandle>(std::move(folderPath));
  folder_ = ownFolder_.get();
  name_ = std::move(name);
  Open();
}

TAtomicFileStream::TAtomicFileStream(const TFolderHandle& folder, const std::string& name)
    : folder_(&folder), name_(name), path_(folder.PathOf(name)) {
  Open();
}

void TAtomicFileStream::Open() {
  const int dir = folder_->Descriptor();
  if (dir < 0) throw EFCreateError(path_, folder_->OpenError());
  unsigned mode = 0;
  struct stat st;
  if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError(path_, EISDIR);
    if (S_ISREG(st.st_mode)) {
      // Opening for writing proves the user may change this file: a rename
      // alone would replace a read-only one. The lock keeps the share rules
      // that other openers of the output honour.
      existing_ = ::openat(dir, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (existing_ < 0) throw EFCreateError(path_, errno);
      if (::flock(existing_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        CloseQuietly(existing_);
        throw EFCreateError(path_, err);
      }
      mode = st.st_mode & 07777;
    } else if (!S_ISLNK(st.st_mode)) {
      // A pipe or a device under the output name is nothing a picture may replace.
      throw EFCreateError(path_, EINVAL);
    }
  } else if (errno != ENOENT) {
    throw EFCreateError(path_, errno);
  }
  const int err = MakeTemporaryFile(mode);
  if (err == 0) return;
  if (Replaces() && (err == EACCES || err == EPERM)) {
    // The folder takes no new file, but the user may write the output itself.
    pending_ = std::make_unique<TMemoryStream>();
    return;
  }
  CloseQuietly(existing_);
  throw EFCreateError(path_, err);
}

int TAtomicFileStream::MakeTemporaryFile(unsigned mode) {
  const int dir = folder_->Descriptor();
  // A file without a name vanishes with the process, whatever kills it.
  fd_ = gNamedOnly ? -1 : ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int err = gNamedOnly ? EOPNOTSUPP : errno;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return err;
    // Where the file system has no nameless files: a hidden name of our own,
    // which a later run removes if this process dies before the rename.
    for (;;) {
      std::string name = FreshTemporaryName();
      fd_ = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        if (errno == EEXIST) continue;
        return errno;
      }
      ::flock(fd_, LOCK_EX);
      // A cleaner that took the lock first has removed the name: take another.
      struct stat st;
      if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) {
        tempName_ = std::move(name);
        break;
      }
      CloseQuietly(fd_);
    }
  } else {
    ::flock(fd_, LOCK_EX);
  }
  // A new file takes the umask at its open; a replacement the bits of the old file.
  if (existing_ >= 0) ::fchmod(fd_, mode);
  return 0;
}

void TAtomicFileStream::UseNamedTemporaryFilesForTesting(bool named) { gNamedOnly = named; }

TAtomicFileStream::~TAtomicFileStream() {
  if (!committed_ && !tempName_.empty()) ::unlinkat(folder_->Descriptor(), tempName_.c_str(), 0);
  CloseQuietly(fd_);
  CloseQuietly(existing_);
}

int64_t TAtomicFileStream::Read(void* buffer, int64_t count) {
  return pending_ ? pending_->Read(buffer, count) : THandleStream::Read(buffer, count);
}

int64_t TAtomicFileStream::Write(const void* buffer, int64_t count) {
  return pending_ ? pending_->Write(buffer, count) : THandleStream::Write(buffer, count);
}

int64_t TAtomicFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return pending_ ? pending_->Seek(offset, origin) : THandleStream::Seek(offset, origin);
}

int64_t TAtomicFileStream::Size() { return pending_ ? pending_->Size() : THandleStream::Size(); }

void TAtomicFileStream::SetSize(int64_t size) {
  if (pending_) {
    pending_->SetSize(size);
  } else {
    THandleStream::SetSize(size);
  }
}

void TAtomicFileStream::Commit() {
  if (pending_) {
    RewriteInPlace();
    Finish();
    return;
  }
  // A new output needs no flush: its source is still there to convert again.
  if (Replaces() && FlushToDisk(fd_) != 0) throw EWriteError();
  const int dir = folder_->Descriptor();
  if (tempName_.empty()) {
    // A new output takes its name straight away: the link fails rather than
    // replace anything that appeared under the name meanwhile, and saves a
    // rename, which costs in a large folder.
    if (!Replaces() && LinkTo(name_) == 0) {
      Finish();
      return;
    }
    // A link can't replace a file: the nameless file gets a hidden name first.
    std::string name = FreshTemporaryName();
    if (const int err = LinkTo(name)) throw EFCreateError(path_, err);
    tempName_ = std::move(name);
  }
  if (::renameat(dir, tempName_.c_str(), dir, name_.c_str()) != 0) throw EFCreateError(path_, errno);
  Finish();
}

int TAtomicFileStream::LinkTo(const std::string& name) {
  const int dir = folder_->Descriptor();
  if (::linkat(fd_, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without the right to link by descriptor, the same file by its /proc name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

namespace {

bool WriteAllAt(int fd, const uint8_t* bytes, int64_t count, int64_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, bytes, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    at += n;
    count -= n;
  }
  return true;
}

}  // namespace

void TAtomicFileStream::RewriteInPlace() {
  struct stat st;
  if (::fstat(existing_, &st) != 0) throw EWriteError();
  const int64_t oldSize = st.st_size, newSize = pending_->Size();
  const uint8_t* bytes = pending_->Memory();
  // Room first, past the old end only: a full disk or a size limit stops us
  // here, and cutting the file back leaves the old one byte for byte.
  if (newSize > oldSize) {
    const bool reserved = ::fallocate(existing_, 0, oldSize, newSize - oldSize) == 0;
    if ((!reserved && errno != EOPNOTSUPP && errno != ENOSYS) ||
        !WriteAllAt(existing_, bytes + oldSize, newSize - oldSize, oldSize)) {
      // Cut back to the old end; should even that fail, the old bytes are all still there.
      if (::ftruncate(existing_, oldSize) != 0) throw EWriteError();
      throw EWriteError();
    }
  }
  // From here on the old content is overwritten: a failure leaves a mix.
  if (!WriteAllAt(existing_, bytes, std::min(oldSize, newSize), 0)) throw EWriteError();
  if (newSize < oldSize && ::ftruncate(existing_, newSize) != 0) throw EWriteError();
  if (FlushToDisk(existing_) != 0) throw EWriteError();
}

void TAtomicFileStream::Finish() {
  committed_ = true;
  CloseQuietly(fd_);
  CloseQuietly(existing_);
}

void RemoveStaleTemporaryFiles(const TFolderHandle& folder) {
  if (folder.Descriptor() < 0) return;
  const int dirFd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A save in progress holds its lock until the rename; leave its file alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

void RemoveStaleTemporaryFiles(const std::string& folder) { RemoveStaleTemporaryFiles(TFolderHandle(folder)); }

void SyncFolder(const std::string& folder) { TFolderHandle(folder).Sync(); }

}  // namespace picvert
