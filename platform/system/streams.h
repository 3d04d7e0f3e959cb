#pragma once
// Byte streams: the abstract stream, files with share modes, and growable memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <ctime>

namespace picvert {

class TFolderHandle;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;

  // Returns how many bytes were delivered (or taken); never raises for a short count.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Exact transfers: a short count raises EReadError / EWriteError. A count of 0 does nothing.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies exactly count bytes from source (all of it from its start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// How a file is opened; the share part is kept with advisory locks, so that two
// openers of this program (or any program honouring them) see the conflict.
enum class TFileMode {
  // An existing regular file, read only; others may read but not write. A file
  // another process holds open for writing is refused where the system grants
  // a read lease, which also keeps new writers waiting while we read.
  fmOpenReadShareDenyWrite,
  fmCreate,                  // create or empty, read and write, no sharing
  fmOpenOrCreateExclusive,   // create when missing, keep the content, read and write, no sharing
};

// Lends a thread that someone else owns (the conversion pool lends its idle
// workers) for part of one piece of work: starts `work` there and returns
// what waits for it to end, which runs it on the caller's thread if no thread
// took it yet; returns nothing, and runs nothing, when no thread is free.
using THelperLender = std::function<std::function<void()>(std::function<void()> work)>;

// A stream over an open file descriptor, which the derived stream owns.
class THandleStream : public TStream {
public:
  // A large read into memory never touched before goes in two halves, the
  // second on a lent thread: the kernel clears each fresh page before it
  // copies into it, which is most of such a read, and two cores do it in
  // about half the time. Without a lender, or a thread to lend, reads go in order.
  int64_t Read(void* buffer, int64_t count) override;
  void LendHelpersFrom(THelperLender lender) { lender_ = std::move(lender); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  int Handle() const { return fd_; }

protected:
  THandleStream() = default;
  int fd_ = -1;

private:
  THelperLender lender_;
};

class TFileStream : public THandleStream {
public:
  // Raises EFOpenError (read modes) or EFCreateError (create modes). A read
  // mode refuses what is no regular file before opening it (opening a device
  // can act on it), and again after, for what changed in between.
  TFileStream(const std::string& path, TFileMode mode);
  // The file name in folder, which messages and FileName show as
  // folder.PathOf(name).
  TFileStream(const TFolderHandle& folder, const std::string& name, TFileMode mode);
  ~TFileStream() override;  // closing drops the lock and the lease
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const std::string& FileName() const { return path_; }
  // True when this open made the file (it did not exist before).
  bool Created() const { return created_; }

  // For a file opened to read: raises EFilerError when its size or change time
  // moved since the open, that is when a writer no lease kept out changed it
  // while it was read.
  void CheckUnchanged();

private:
  void Open(const TFolderHandle& folder, const std::string& name, TFileMode mode);

  std::string path_;
  bool created_ = false;
  int64_t openSize_ = 0;
  timespec openChange_{};
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Raises EStreamError "Out of memory while expanding memory stream" when it can't grow.
  void SetSize(int64_t size) override;

  uint8_t* Memory() { return data_; }
  const uint8_t* Memory() const { return data_; }
  void Clear();

  // Caps the capacity a memory stream may grow to (0: no cap); lets tests and
  // fuzzers meet the failure to grow without exhausting the machine.
  static void SetCapacityLimitForTesting(int64_t bytes);

private:
  void Reserve(int64_t capacity);

  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

}  // namespace picvert
