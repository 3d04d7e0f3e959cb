#pragma once
// picvert-batch's command line: the option table, its parser and the help
// text made from the same table, so the two never drift apart.
#include <span>
#include <string>
#include <vector>

namespace picvert {

struct TBatchOptions {
  std::vector<std::string> Paths;  // files and folders, in the order given
  std::string OutputDir;           // empty: outputs beside their sources
  std::string FilesFrom;           // a list of paths ("-": standard input)
  bool NullSeparated = false;      // the list's names end in NUL, not newline
  bool Recursive = false;
  bool Update = false;
  bool KeepTimes = false;
  int Quality = 90;
  bool Verbose = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  int Jobs = 0;  // files converted at once; 0: one per core
};

struct TOptionSpec {
  const char* Long;   // without the leading "--"
  char Short;         // 0: no short form
  const char* Value;  // the value's name in the help, nullptr for a flag
  const char* Help;   // may hold "\n" to go on in the next line
  // Applies the option; returns an error text, empty when the value is fine.
  std::string (*Apply)(TBatchOptions& options, const std::string& value);
};

std::span<const TOptionSpec> BatchOptionTable();

// False, with a one-line reason in error, on a usage error. Help and version
// need no path.
bool ParseBatchOptions(int argc, const char* const* argv, TBatchOptions& options, std::string& error);

// The --help text; no line is wider than 79 columns.
std::string BatchHelp();

}  // namespace picvert
