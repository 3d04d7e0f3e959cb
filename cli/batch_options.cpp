#include "cli/batch_options.h"

#include <algorithm>

namespace picvert {

namespace {

template <bool TBatchOptions::*Field>
std::string SetFlag(TBatchOptions& options, const std::string&) {
  options.*Field = true;
  return {};
}

std::string SetJobs(TBatchOptions& options, const std::string& value) {
  int jobs = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || jobs > 9999) return "N must be a whole number from 1 to 9999";
    jobs = jobs * 10 + (c - '0');
  }
  if (jobs < 1 || jobs > 9999) return "N must be a whole number from 1 to 9999";
  options.Jobs = jobs;
  return {};
}

const TOptionSpec kOptions[] = {
    // Long       Short Value    Help
    {"verbose", 'v', nullptr, "also print each failed file's path and the reason on standard error",
     SetFlag<&TBatchOptions::Verbose>},
    {"quiet", 'q', nullptr, "print only the failure lines and the end line", SetFlag<&TBatchOptions::Quiet>},
    {"jobs", 'j', "N", "convert N files at once (default: one per core; 1 converts them one after the other)",
     SetJobs},
    {"help", 'h', nullptr, "print this help and exit", SetFlag<&TBatchOptions::Help>},
    {"version", 'V', nullptr, "print the version and exit", SetFlag<&TBatchOptions::Version>},
};

const TOptionSpec* FindLong(const std::string& name) {
  for (const TOptionSpec& o : kOptions)
    if (name == o.Long) return &o;
  return nullptr;
}

const TOptionSpec* FindShort(char c) {
  for (const TOptionSpec& o : kOptions)
    if (o.Short != 0 && o.Short == c) return &o;
  return nullptr;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool Apply(const TOptionSpec& spec, const std::string& written, const std::string& value, TBatchOptions& options,
           std::string& error) {
  std::string e = spec.Apply(options, value);
  if (e.empty()) return true;
  error = "option " + Quoted(written) + ": " + e;
  return false;
}

}  // namespace

std::span<const TOptionSpec> BatchOptionTable() { return kOptions; }

bool ParseBatchOptions(int argc, const char* const* argv, TBatchOptions& options, std::string& error) {
  options = TBatchOptions{};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      // An empty argument would turn into the root folder once the separator is added.
      if (arg.empty()) {
        error = "an empty FOLDER names no folder";
        return false;
      }
      options.Folders.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Long options: "--name", "--name=value", "--name value".
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const TOptionSpec* spec = FindLong(arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (spec == nullptr || (eq != std::string::npos && spec->Value == nullptr)) {
        error = "unknown option " + Quoted(arg);
        return false;
      }
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (spec->Value != nullptr) {
        if (i + 1 >= argc) {
          error = "option " + Quoted(arg) + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (!Apply(*spec, arg, value, options, error)) return false;
      continue;
    }
    // Short options: flags may be bundled ("-vq"); one that takes a value
    // takes the rest of the word ("-j4") or the next word ("-j 4").
    for (size_t j = 1; j < arg.size(); ++j) {
      const TOptionSpec* spec = FindShort(arg[j]);
      if (spec == nullptr) {
        error = "unknown option " + Quoted(std::string("-") + arg[j]) + (arg.size() > 2 ? " in " + Quoted(arg) : "");
        return false;
      }
      std::string value;
      if (spec->Value != nullptr) {
        if (j + 1 < arg.size()) {
          value = arg.substr(j + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          error = "option " + Quoted(std::string("-") + arg[j]) + " needs a value";
          return false;
        }
        j = arg.size();
      }
      if (!Apply(*spec, std::string("-") + spec->Short, value, options, error)) return false;
    }
  }
  if (options.Folders.empty() && !options.Help && !options.Version) {
    error = "no FOLDER given";
    return false;
  }
  return true;
}

std::string BatchHelp() {
  std::string out =
      "usage: picvert-batch [OPTION]... FOLDER...\n"
      "Converts every BMP file directly inside each FOLDER into a JPEG file beside it\n"
      "(quality 90, the stem kept, the ending \"JPG\"), printing the run's log lines and\n"
      "its progress on standard output; the folders are converted one after another.\n"
      "When standard error is a terminal, a progress bar is shown there.\n"
      "\n"
      "Options:\n";
  std::vector<std::string> heads;
  size_t width = 0;
  for (const TOptionSpec& o : kOptions) {
    std::string head = o.Short ? std::string("-") + o.Short + ", " : std::string("    ");
    head += std::string("--") + o.Long;
    if (o.Value) head += std::string("=") + o.Value;
    width = std::max(width, head.size());
    heads.push_back(head);
  }
  for (size_t i = 0; i < heads.size(); ++i)
    out += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + kOptions[i].Help + "\n";
  out +=
      "  " + std::string("--") + std::string(width, ' ') + "ends the options: every later word is a FOLDER\n"
      "\n"
      "Exit status: 0 when every file converted, 1 when any failed, 2 on a usage error\n"
      "or a folder without BMP files; with several folders, the highest of these.\n";
  return out;
}

}  // namespace picvert
