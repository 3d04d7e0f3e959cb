#include "platform/system/sysutils.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace picvert {

namespace {
std::atomic<TFlushCall> gFlushCall{nullptr};
}

int FlushToDisk(int fd) {
  const TFlushCall call = gFlushCall.load();
  return call != nullptr ? call(fd) : ::fsync(fd);
}

TFlushCall SetFlushCallForTesting(TFlushCall call) { return gFlushCall.exchange(call); }

std::string SysErrorMessageRaw(int code) {
  if (code == 0) return {};
  char buffer[512];
  // The GNU variant may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string s = text ? text : "";
  if (s.rfind("Unknown error", 0) == 0) return {};
  if (s.size() > 255) s.resize(255);
  return s;
}

std::string SysErrorMessage(int code) {
  std::string s = SysErrorMessageRaw(code);
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c <= 32 || c == '.') s.pop_back();
    else break;
  }
  return s;
}

std::string ExpandFileName(const std::string& path) {
  std::string full;
  if (!path.empty() && path[0] == PathDelim) {
    full = path;
  } else {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    full = cwd.data();
    full += PathDelim;
    full += path;
  }
  // "." and ".." go by the text alone, as the name a user would recognise;
  // the file system is not asked, so a symbolic link stays as written.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find(PathDelim, start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(full.size());
  for (const std::string& part : parts) {
    out += PathDelim;
    out += part;
  }
  // A folder named with its closing separator keeps it.
  if (out.empty() || full.back() == PathDelim) out += PathDelim;
  return out;
}

}  // namespace picvert
