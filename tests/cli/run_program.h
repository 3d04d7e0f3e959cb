#pragma once
// Runs a program of the build the way a shell would, with its standard
// output and error captured apart; optionally with standard error on a
// terminal of its own.
#include <string>
#include <vector>

namespace picvert::testing {

struct ProgramResult {
  int Status = -1;  // the exit status; 128 + the signal's number when killed by one
  std::string Out, Err;
};

struct ProgramEnv {
  std::vector<std::string> Unset;
  std::vector<std::pair<std::string, std::string>> Set;
  // Standard input from this file instead of /dev/null.
  std::string StdinPath;
  // Standard output to this file (e.g. /dev/full) instead of the capture.
  std::string StdoutPath;
  // Run as nobody, who has no right past the permissions (the tests run as root).
  bool Unprivileged = false;
};

ProgramResult RunProgram(const std::vector<std::string>& args, const ProgramEnv& env = {});

// Standard error (and input) on a pseudo-terminal, standard output on a pipe.
ProgramResult RunProgramWithTerminal(const std::vector<std::string>& args);

}  // namespace picvert::testing
