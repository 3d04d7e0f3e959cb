#include "platform/system/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/sysutils.h"

namespace picvert {

int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t result = count;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// ---- files ----

namespace {

// Keeps writers out while the file is open: no read lease is granted while
// any process holds the file open for writing, and a later opener for
// writing waits until the lease goes (or fails, opening without blocking).
// Returns 0, EAGAIN when a writer holds the file, or why the system grants
// no lease here (not the file's owner, a file system without leases).
int TakeReadLease(int fd) {
  // A broken lease is told by a signal, SIGIO by default, which would end the
  // process: it goes to nobody, and until that is set, to a signal ignored
  // by default.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno;
  ::fcntl(fd, F_SETOWN, 0);
  return 0;
}

// Why a file of this type holds no picture to read; 0 for a regular file.
int NotReadable(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  const auto [folderPath, name] = TFolderHandle::Split(path);
  Open(TFolderHandle(folderPath), name, mode);
}

TFileStream::TFileStream(const TFolderHandle& folder, const std::string& name, TFileMode mode)
    : path_(folder.PathOf(name)) {
  Open(folder, name, mode);
}

void TFileStream::Open(const TFolderHandle& folder, const std::string& name, TFileMode mode) {
  const bool reading = mode == TFileMode::fmOpenReadShareDenyWrite;
  int flags = O_CLOEXEC;
  int lock = LOCK_EX | LOCK_NB;
  switch (mode) {
    case TFileMode::fmOpenReadShareDenyWrite:
      flags |= O_RDONLY;
      lock = LOCK_SH | LOCK_NB;
      break;
    case TFileMode::fmCreate:
    case TFileMode::fmOpenOrCreateExclusive:
      flags |= O_RDWR;
      break;
  }
  auto fail = [&](int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (reading) throw EFOpenError(path_, err);
    throw EFCreateError(path_, err);
  };

  const int dir = folder.Descriptor();
  if (dir < 0) fail(folder.OpenError());
  struct stat st;
  if (reading) {
    // What is no regular file is refused unopened: opening a device can act
    // on it (a tape rewinds). A link to a regular file is followed.
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) fail(errno);
    if (const int err = NotReadable(st)) fail(err);
    // Never blocks: what became a named pipe or a device since must not hang the run.
    fd_ = ::openat(dir, name.c_str(), flags | O_NONBLOCK);
  } else {
    // Try to make the file first, so we know whether a failure may remove it.
    fd_ = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd_ >= 0) {
      created_ = true;
    } else if (errno == EEXIST) {
      // Without blocking: a reader's lease would hold this open up, and a
      // reader in this very thread for good; a held file is refused as a
      // locked one is.
      fd_ = ::openat(dir, name.c_str(), flags | O_NONBLOCK);
      if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd_ < 0) fail(errno);

  if (::fstat(fd_, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  if (reading) {
    if (const int err = NotReadable(st)) fail(err);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // Without a lease, the check after the read is the only guard.
    if (TakeReadLease(fd_) == EAGAIN) fail(EAGAIN);
    if (::fstat(fd_, &st) != 0) fail(errno);
    openSize_ = st.st_size;
    openChange_ = st.st_ctim;
  }
  if (::flock(fd_, lock) != 0) {
    int err = errno;
    if (created_) ::unlinkat(dir, name.c_str(), 0);
    fail(err);
  }
  if (mode == TFileMode::fmCreate && !created_ && ::ftruncate(fd_, 0) != 0) fail(errno);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::CheckUnchanged() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw EReadError();
  if (st.st_size != openSize_ || st.st_ctim.tv_sec != openChange_.tv_sec ||
      st.st_ctim.tv_nsec != openChange_.tv_nsec) {
    throw EFilerError("The file \"" + ExpandFileName(path_) + "\" changed while it was read");
  }
}

namespace {

int64_t ReadFully(int fd, uint8_t* p, int64_t count, off_t at) {
  int64_t done = 0;
  while (done < count) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
    const ssize_t n = at < 0 ? ::read(fd, p + done, piece) : ::pread(fd, p + done, piece, at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Below this a second thread costs more than it saves. Into pages already in
// use there is only the copy, which the memory's speed bounds: a second thread
// would only add CPU time.
constexpr int64_t kSplitReadFrom = int64_t{8} << 20;

bool Untouched(const uint8_t* p) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto start = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(page - 1);
  unsigned char resident = 1;
  return ::mincore(reinterpret_cast<void*>(start), static_cast<size_t>(page), &resident) == 0 && (resident & 1) == 0;
}

}  // namespace

int64_t THandleStream::Read(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  const int64_t half = (count / 2) & ~int64_t{4095};
  const bool split = lender_ && count >= kSplitReadFrom && Untouched(p + half);
  const off_t at = split ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  if (at < 0) return ReadFully(fd_, p, count, -1);  // small, touched, or a pipe: in order
  int64_t second = 0;
  const std::function<void()> join = lender_([&] { second = ReadFully(fd_, p + half, count - half, at + half); });
  if (!join) return ReadFully(fd_, p, count, -1);  // no thread to be had: in order
  const int64_t first = ReadFully(fd_, p, half, at);
  join();
  // Bytes count only up to the first gap, as in a read in order.
  const int64_t done = first < half ? first : half + second;
  ::lseek(fd_, at + done, SEEK_SET);
  return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  return r < 0 ? -1 : r;
}

void THandleStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) throw EWriteError();
  if (Position() > size) SetPosition(size);
}

// ---- memory ----

namespace {
int64_t gCapacityLimit = 0;
}

void TMemoryStream::SetCapacityLimitForTesting(int64_t bytes) { gCapacityLimit = bytes; }

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  // Grow in 8 KiB steps, and geometrically, so a stream written piece by piece stays linear.
  int64_t wanted = std::max(capacity, capacity_ + capacity_ / 2);
  wanted = (wanted + 8191) & ~int64_t{8191};
  if (gCapacityLimit > 0 && wanted > gCapacityLimit) wanted = std::max(capacity, gCapacityLimit);
  if (gCapacityLimit > 0 && capacity > gCapacityLimit) throw EStreamError(SMemoryStreamError);
  void* p = std::realloc(data_, static_cast<size_t>(wanted));
  if (p == nullptr) throw EStreamError(SMemoryStreamError);
  data_ = static_cast<uint8_t*>(p);
  capacity_ = wanted;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError(SMemoryStreamError);
  Reserve(size);
  size_ = size;
  if (position_ > size_) position_ = size_;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  int64_t end = position_ + count;
  if (end > capacity_) Reserve(end);
  if (end > size_) size_ = end;
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
  }
  return position_;
}

}  // namespace picvert
