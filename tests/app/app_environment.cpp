// One window system for the whole test program, on the offscreen platform
// unless the caller chose another, released before the process's statics go.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/uMain.h"
#include "platform/windowing/application.h"

namespace {

class WindowSystem : public ::testing::Environment {
public:
  void SetUp() override {
    // The window remembers its last folder in the user's settings, and the
    // window system keeps caches under the home folder: the tests keep their own.
    char home[] = "/tmp/picvert-home-XXXXXX";
    if (mkdtemp(home) == nullptr) {
      std::perror("picvert tests: no temporary home folder");
      std::abort();
    }
    home_ = home;
    setenv("HOME", home, 1);
    // The folders exist, as on a desktop: tests write the user's folder settings there.
    for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_CACHE_HOME", "/.cache"},
                                           {"XDG_DATA_HOME", "/.local/share"}, {"XDG_STATE_HOME", "/.local/state"}}) {
      std::filesystem::create_directories(home_ + folder);
      setenv(variable, (home_ + folder).c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    picvert::Application().Initialize();
    picvert::Application().SetTitle(picvert::AppTitle);
  }
  void TearDown() override {
    picvert::Application().Finalize();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

private:
  std::string home_;
};

const auto* const kWindowSystem = ::testing::AddGlobalTestEnvironment(new WindowSystem);

}  // namespace
