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
    // The window remembers its last folder in the user's settings; the tests keep their own.
    char config[] = "/tmp/picvert-config-XXXXXX";
    if (mkdtemp(config) != nullptr) {
      config_ = config;
      setenv("XDG_CONFIG_HOME", config, 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    picvert::Application().Initialize();
    picvert::Application().SetTitle(picvert::AppTitle);
  }
  void TearDown() override {
    picvert::Application().Finalize();
    std::error_code ec;
    if (!config_.empty()) std::filesystem::remove_all(config_, ec);
  }

private:
  std::string config_;
};

const auto* const kWindowSystem = ::testing::AddGlobalTestEnvironment(new WindowSystem);

}  // namespace
