#pragma once
// A folder opened once, so that every file found, read, written, renamed or
// removed through it lies in the folder that was opened, even when the path
// that named it points elsewhere meanwhile (a symbolic link re-pointed, a
// folder renamed and another put in its place).
#include <string>
#include <utility>

namespace picvert {

class TFolderHandle {
public:
  // Opens the folder ("" is the current one). Never raises: when the open
  // fails, every file operation through the handle fails with its error.
  explicit TFolderHandle(std::string path);
  ~TFolderHandle();
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  // The descriptor for the *at calls; -1 when the open failed.
  int Descriptor() const { return fd_; }
  // The errno of a failed open, 0 when the folder is open.
  int OpenError() const { return error_; }
  // The text the folder was named by, and a name in it as that text shows it
  // (for messages, which show the user's own path).
  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const;

  // Makes the folder's entries (renames and links into it) durable; best effort.
  void Sync() const;

  // A file path as its folder's text and the name in it: "a/b.bmp" gives
  // "a/" and "b.bmp", "b.bmp" gives "" and "b.bmp"; a path that ends in a
  // separator names the folder itself (".").
  static std::pair<std::string, std::string> Split(const std::string& path);

private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace picvert
