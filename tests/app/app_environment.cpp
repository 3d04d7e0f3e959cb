// One window system for the whole test program, on the offscreen platform
// unless the caller chose another, released before the process's statics go.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/uMain.h"
#include "platform/windowing/application.h"

namespace {

class WindowSystem : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    picvert::Application().Initialize();
    picvert::Application().SetTitle(picvert::AppTitle);
  }
  void TearDown() override { picvert::Application().Finalize(); }
};

const auto* const kWindowSystem = ::testing::AddGlobalTestEnvironment(new WindowSystem);

}  // namespace
