#pragma once
// Second processes for tests that need the real thing: one that holds a file
// open for writing as a copy in progress does, one that writes a file, and
// work done as a user who may not override permissions.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace picvert::testing {

// Runs what in a forked child that may not override permissions (root drops
// to nobody there); returns its exit status, 99 when it did not exit.
inline int RunUnprivileged(const std::function<int()>& what) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    int rc = 91;
    try {
      rc = what();
    } catch (...) {
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Another process holding path open for writing, from construction until
// the object goes.
class WriterProcess {
public:
  explicit WriterProcess(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char opened = ::open(path.c_str(), O_WRONLY) >= 0 ? 'y' : 'n';
      if (::write(ready[1], &opened, 1) != 1) ::_exit(1);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 'n';
    if (::read(ready[0], &opened, 1) != 1) opened = 'n';
    ::close(ready[0]);
    opened_ = opened == 'y';
    release_ = release[1];
  }
  ~WriterProcess() {
    ::close(release_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool Opened() const { return opened_; }

private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

// Appends bytes to path from another process, opening it without waiting
// for any lease; the errno of the open or write, 0 when the bytes went in.
inline int AppendFromAnotherProcess(const std::string& path, const std::string& bytes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
    if (fd < 0) ::_exit(errno);
    ::_exit(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace picvert::testing
