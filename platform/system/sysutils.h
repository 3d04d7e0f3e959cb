#pragma once
// Small system helpers: OS error texts, absolute paths and the path separator.
#include <string>

namespace picvert {

// The separator between a folder and a name on this platform.
inline constexpr char PathDelim = '/';

// The system's text for an OS error code, at most 255 characters, with trailing
// spaces, control characters and full stops removed.
std::string SysErrorMessage(int code);

// The system's text for an OS error code, at most 255 characters, untrimmed;
// empty when the system has none.
std::string SysErrorMessageRaw(int code);

// The path made absolute against the current folder; doubled separators fold
// into one, "." and ".." are resolved by the text (links are not followed).
std::string ExpandFileName(const std::string& path);

// Makes what was written through fd (a file, or a folder's entries) durable:
// fsync, unless a test put its own call in place to see what is flushed and
// when. Returns 0 or -1 with errno set, as fsync does.
int FlushToDisk(int fd);
using TFlushCall = int (*)(int fd);
// Puts call in the place of fsync (nullptr: fsync again); returns the one
// before. Set it while no run or save is going on.
TFlushCall SetFlushCallForTesting(TFlushCall call);

}  // namespace picvert
