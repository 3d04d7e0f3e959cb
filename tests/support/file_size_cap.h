#pragma once
// Caps the size of files this process may write, so a write stops short as on
// a full disk; for machines where no small file system can be mounted.
#include <sys/resource.h>

#include <csignal>

namespace picvert::testing {

class FileSizeCap {
public:
  explicit FileSizeCap(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

}  // namespace picvert::testing
