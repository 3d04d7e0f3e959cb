// The window program where no display can be had: one line, status 1, no core dump.
#include <gtest/gtest.h>

#include "tests/cli/run_program.h"

#ifdef PICVERT_WINDOW_PATH

using namespace picvert::testing;

TEST(WindowProgram, WithoutADisplaySaysSoInOneLineAndExitsOne) {
  const std::string line = "picvert: no display found; \"picvert-batch FOLDER\" converts a folder without one\n";
  const ProgramEnv cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}},
      // A display named but not there.
      {{"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {{"DISPLAY", ":4711"}}},
  };
  for (const ProgramEnv& env : cases) {
    const ProgramResult r = RunProgram({PICVERT_WINDOW_PATH}, env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, line);
    EXPECT_EQ(r.Out, "");
  }
}

#endif
