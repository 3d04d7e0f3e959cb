#pragma once
// Output files that appear whole or not at all: written under a temporary
// name in the output's own folder and renamed over the output name only once
// complete, so a full disk, a kill or a crash never costs the old file, and a
// failed save leaves no cut file under the output name. A replacement reaches
// the disk before the rename, so after a power loss the name holds the old
// file or the whole new one. A new output is not flushed before it takes its
// name: after a power loss it may be cut or empty, and its source is there to
// convert again.
//
// Where the folder takes no new file but the output itself may be written,
// the output is rewritten in place instead: the whole new content is made
// first and room for it taken in the file, so a full disk or a size limit
// fails before any old byte is overwritten and keeps the old file byte for
// byte. A failure or a crash during the rewrite itself leaves a mix of old
// and new bytes: that way is not crash-safe.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/streams.h"

namespace picvert {

class TFolderHandle;

class TAtomicFileStream : public THandleStream {
public:
  // Checks that the output may be written (an existing one must be a regular
  // file, or a symbolic link, which is replaced itself) and makes the
  // temporary file; raises EFCreateError naming the output path.
  explicit TAtomicFileStream(const std::string& path);
  // The output name in folder, which must outlive the stream; messages show
  // folder.PathOf(name).
  TAtomicFileStream(const TFolderHandle& folder, const std::string& name);
  // A stream that was never committed leaves nothing behind.
  ~TAtomicFileStream() override;
  TAtomicFileStream(const TAtomicFileStream&) = delete;
  TAtomicFileStream& operator=(const TAtomicFileStream&) = delete;

  // Into the temporary file, or into memory while the output waits for its
  // rewrite in place.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Puts the written bytes under the output name. When that replaces a file,
  // the bytes reach the disk first (see above). Raises EWriteError or
  // EFCreateError.
  void Commit();

  // True when an existing file is being replaced.
  bool Replaces() const { return existing_ >= 0; }
  // True when the folder takes no new file, so Commit rewrites the output in place.
  bool RewritesInPlace() const { return pending_ != nullptr; }

  // Makes every stream take the hidden-name way that file systems without
  // nameless files need, so tests reach it on any file system.
  static void UseNamedTemporaryFilesForTesting(bool named);

private:
  void Open();
  // 0 or the error.
  int MakeTemporaryFile(unsigned mode);
  int LinkTo(const std::string& name);
  void RewriteInPlace();
  void Finish();

  std::unique_ptr<TFolderHandle> ownFolder_;  // the path form's
  const TFolderHandle* folder_;
  std::string name_;
  std::string path_;      // as messages show it
  std::string tempName_;  // empty while the temporary file has no name yet
  int existing_ = -1;  // the replaced file, locked until the rename
  std::unique_ptr<TMemoryStream> pending_;  // the new content of a rewrite in place
  bool committed_ = false;
};

// Removes the temporary files that interrupted saves left in folder; only
// names of our own making, and none that a running save still holds.
void RemoveStaleTemporaryFiles(const TFolderHandle& folder);
void RemoveStaleTemporaryFiles(const std::string& folder);

// Makes the folder's entries (the renames into it) durable; best effort.
void SyncFolder(const std::string& folder);

}  // namespace picvert
