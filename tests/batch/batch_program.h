#pragma once
// Starts the real picvert-batch over a folder, its output thrown away, for
// tests that need a separate process: to kill it, or to run two at once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace picvert::testing {

// The child's pid, or -1 when it could not be started.
inline pid_t StartBatchProgram(const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = PICVERT_BATCH_PROGRAM;
  std::vector<char*> argv{program.data(), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace picvert::testing
