// Trimming the system's message text, shown with messages that need it: this
// binary puts its own strerror_r in front of the C library's for a few codes
// no system uses, and passes every other code on.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "platform/system/sysutils.h"

namespace {

constexpr int kTrailingStops = 90001;
constexpr int kInnerStops = 90002;
constexpr int kTooLong = 90003;
constexpr int kOnlyStops = 90004;

const std::string& LongMessage() {
  // 250 letters, then stops and spaces that run past the 255 kept.
  static const std::string text = std::string(250, 'x') + std::string(20, '.') + "  . end";
  return text;
}

}  // namespace

extern "C" char* strerror_r(int code, char* buffer, size_t size) noexcept {
  switch (code) {
    case kTrailingStops: return const_cast<char*>("Disk on fire. . \t\n");
    case kInnerStops: return const_cast<char*>("Try again later. Or not.");
    case kTooLong: return const_cast<char*>(LongMessage().c_str());
    case kOnlyStops: return const_cast<char*>(" . .");
    default: break;
  }
  using Real = char* (*)(int, char*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "strerror_r"));
  if (real != nullptr) return real(code, buffer, size);
  if (size > 0) buffer[0] = '\0';
  return buffer;
}

TEST(SysErrorMessage, TrimsStopsSpacesAndControlsFromTheEndOnly) {
  EXPECT_EQ(picvert::SysErrorMessage(kTrailingStops), "Disk on fire");
  EXPECT_EQ(picvert::SysErrorMessage(kInnerStops), "Try again later. Or not");
  EXPECT_EQ(picvert::SysErrorMessage(kOnlyStops), "");
  // Cut to 255 characters first, then trimmed.
  EXPECT_EQ(picvert::SysErrorMessage(kTooLong), std::string(250, 'x'));
  EXPECT_EQ(picvert::SysErrorMessageRaw(kTrailingStops), "Disk on fire. . \t\n");
  EXPECT_EQ(picvert::SysErrorMessageRaw(kTooLong).size(), 255u);
  // Codes the stand-in doesn't know still get the system's own text.
  EXPECT_EQ(picvert::SysErrorMessage(2), "No such file or directory");
}
