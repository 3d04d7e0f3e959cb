// The window program where no display can be had: one line, status 1, no core dump.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/run_program.h"
#include "tests/support/temp_dir.h"

#ifdef PICVERT_WINDOW_PATH

using namespace picvert::testing;

TEST(WindowProgram, WithoutADisplaySaysSoInOneLineAndExitsOne) {
  const std::string line = "picvert: no display found; \"picvert-batch FOLDER\" converts a folder without one\n";
  // The window keeps settings under the home folder: never in those of whoever runs the tests.
  TempDir home;
  const std::vector<std::pair<std::string, std::string>> ownHome = {{"HOME", home.Path()},
                                                                    {"XDG_CONFIG_HOME", home.File(".config")}};
  ProgramEnv noDisplay;
  noDisplay.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  noDisplay.Set = ownHome;
  // A display named but not there.
  ProgramEnv absentDisplay;
  absentDisplay.Unset = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  absentDisplay.Set = ownHome;
  absentDisplay.Set.push_back({"DISPLAY", ":4711"});
  const ProgramEnv cases[] = {noDisplay, absentDisplay};
  for (const ProgramEnv& env : cases) {
    const ProgramResult r = RunProgram({PICVERT_WINDOW_PATH}, env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, line);
    EXPECT_EQ(r.Out, "");
  }
  // A window that never opened has nothing to remember.
  EXPECT_TRUE(std::filesystem::is_empty(home.Path()));
}

#endif
