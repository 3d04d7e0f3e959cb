// One window system for the whole test program, on the offscreen platform
// unless the caller chose another, released before the process's statics go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/uMain.h"
#include "platform/windowing/application.h"

namespace {

class WindowSystem : public ::testing::Environment {
public:
  void SetUp() override {
    // The window remembers its last folder in the user's settings, and the
    // folder dialog offers the user's folders; the tests keep their own.
    config_ = ScratchFolder("/tmp/picvert-config-XXXXXX");
    home_ = ScratchFolder("/tmp/picvert-home-XXXXXX");
    if (!config_.empty()) setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    picvert::Application().Initialize();
    picvert::Application().SetTitle(picvert::AppTitle);
  }
  void TearDown() override {
    picvert::Application().Finalize();
    std::error_code ec;
    for (const std::string& folder : {config_, home_})
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

private:
  static std::string ScratchFolder(std::string pattern) {
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }

  std::string config_, home_;
};

const auto* const kWindowSystem = ::testing::AddGlobalTestEnvironment(new WindowSystem);

}  // namespace
