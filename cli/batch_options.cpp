/*
 * Parses the batch converter's command line with getopt_long into TBatchOptions, and builds its
 * help text, both from the one kOptions table. Each entry's Apply stores its value or returns an
 * error text, where an empty text means success. ParseBatchOptions builds getopt's short and long
 * lists from the table and maps each return value back to its entry through ValueOf. It stops at
 * the first bad word with a message, then collects the remaining words as paths and checks the
 * combinations. BatchHelp lays the same entries out in aligned columns.
 */
#include "cli/batch_options.h"

#include <getopt.h>

#include <algorithm>

namespace picvert {

namespace {

// Apply for a flag: sets the chosen bool member, ignores the value and never fails.
template <bool TBatchOptions::*Field>
std::string SetFlag(TBatchOptions& options, const std::string&) {
  options.*Field = true;
  return {};
}

// A whole decimal number from low to high; false for anything else.
bool ParseNumber(const std::string& value, int low, int high, int& out) {
  // Capping the text at six digits keeps n at or below 999999, so it cannot overflow int. Leading
  // zeros pass ("007" gives 7), while a sign or a space is refused.
  if (value.empty() || value.size() > 6) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // On failure out keeps its earlier value, so the option stays at its default.
  if (n < low || n > high) return false;
  out = n;
  return true;
}

std::string SetJobs(TBatchOptions& options, const std::string& value) {
  return ParseNumber(value, 1, 9999, options.Jobs) ? "" : "N must be a whole number from 1 to 9999";
}

std::string SetQuality(TBatchOptions& options, const std::string& value) {
  return ParseNumber(value, 1, 100, options.Quality) ? "" : "N must be a whole number from 1 to 100";
}

std::string SetOutputDir(TBatchOptions& options, const std::string& value) {
  if (value.empty()) return "an empty DIR names no folder";
  options.OutputDir = value;
  return {};
}

std::string SetFilesFrom(TBatchOptions& options, const std::string& value) {
  if (value.empty()) return "an empty FILE names no file";
  options.FilesFrom = value;
  return {};
}

// Each row holds the long name, the short letter (0 for none), the value placeholder (null for a
// flag), the help text and Apply. The row order is the order of the help and fixes the getopt
// values of long-only options.
const TOptionSpec kOptions[] = {
    // Long       Short Value    Help
    {"output-dir", 'o', "DIR",
     "write the JPEG files under DIR (made when missing) instead of beside their sources",
     SetOutputDir},
    {"recursive", 'r', nullptr, "convert the sub-folders too (symbolic links to folders are not followed)",
     SetFlag<&TBatchOptions::Recursive>},
    {"update", 'u', nullptr, "convert only files whose JPEG file is missing or older", SetFlag<&TBatchOptions::Update>},
    {"quality", 'Q', "N", "JPEG quality from 1 to 100 (default 90)", SetQuality},
    {"keep-times", 0, nullptr, "give each JPEG file its BMP file's modification time",
     SetFlag<&TBatchOptions::KeepTimes>},
    {"files-from", 0, "FILE", "also convert the files and folders named in FILE, one a line (\"-\": standard input)",
     SetFilesFrom},
    {"null", '0', nullptr, "the names in the --files-from list end in a NUL byte, not a newline",
     SetFlag<&TBatchOptions::NullSeparated>},
    {"jobs", 'j', "N", "convert N files at once (default: one per core)", SetJobs},
    {"quiet", 'q', nullptr, "print no start line, progress or progress bar; failures and reasons stay",
     SetFlag<&TBatchOptions::Quiet>},
    {"verbose", 'v', nullptr, "accepted for older scripts: the reasons are always printed now",
     SetFlag<&TBatchOptions::Verbose>},
    {"help", 'h', nullptr, "print this help and exit", SetFlag<&TBatchOptions::Help>},
    {"version", 'V', nullptr, "print the version and exit", SetFlag<&TBatchOptions::Version>},
};

constexpr int kLongOnly = 256;  // getopt's value for the long-only option at index i: kLongOnly + i

// Short letters stay below 256, so kLongOnly + i never collides with one; keep-times, at index 4,
// gets 260.
int ValueOf(size_t i) { return kOptions[i].Short ? kOptions[i].Short : kLongOnly + static_cast<int>(i); }

// Linear search over the table; it returns nullptr for a value that no entry owns, such as 0.
const TOptionSpec* FindByValue(int value) {
  for (size_t i = 0; i < std::size(kOptions); ++i)
    if (ValueOf(i) == value) return &kOptions[i];
  return nullptr;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The long options a word could abbreviate, for the message of an unknown or ambiguous one.
std::string UnknownLong(const std::string& word) {
  // The name runs from after the two dashes up to any '=', so "--qual=5" yields "qual". Only a
  // count of more than one prefix match is reported as ambiguous; one match or none gives the
  // unknown-option text.
  const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::string matches;
  int count = 0;
  for (const TOptionSpec& o : kOptions) {
    if (std::string(o.Long).rfind(name, 0) != 0) continue;
    matches += (count++ ? ", --" : "--") + std::string(o.Long);
  }
  if (count > 1) return "option " + Quoted("--" + name) + " is ambiguous: it may be " + matches;
  return "unknown option " + Quoted(word);
}

// Words of at most width columns (bytes: the help is ASCII), each line after
// the first indented.
std::string Wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // A word that would push the line past width starts a new indented line; a word longer than
    // the width still gets a line of its own and is never split.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::span<const TOptionSpec> BatchOptionTable() { return kOptions; }

bool ParseBatchOptions(int argc, const char* const* argv, TBatchOptions& options, std::string& error) {
  // Resetting first means a failed parse leaves only the values set by words before the error.
  options = TBatchOptions{};
  // getopt_long reorders the words it is given, so it gets its own array.
  std::vector<char*> words;
  for (int i = 0; i < argc; ++i) words.push_back(const_cast<char*>(argv[i]));
  words.push_back(nullptr);
  std::string shortOptions = ":";  // ':' first: a missing value is told from an unknown option
  std::vector<option> longOptions;
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    const TOptionSpec& o = kOptions[i];
    // A short option that takes a value gets a trailing ':', as in "o:".
    if (o.Short) shortOptions += std::string(1, o.Short) + (o.Value ? ":" : "");
    longOptions.push_back({o.Long, o.Value ? required_argument : no_argument, nullptr, ValueOf(i)});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt prints nothing itself; every message is built here.
  opterr = 0;
  optind = 0;  // 0, not 1: getopt starts afresh for every command line parsed
  for (;;) {
    const int c = getopt_long(argc, words.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    // The word getopt just consumed, used only to tell the long form from the short one in
    // messages; it is empty when optind falls outside the words.
    const std::string word = optind > 0 && optind <= argc ? words[static_cast<size_t>(optind - 1)] : "";
    const TOptionSpec* spec = FindByValue(c == '?' || c == ':' ? optopt : c);
    const bool longForm = word.rfind("--", 0) == 0;
    const std::string name = spec == nullptr ? "" : longForm || !spec->Short ? std::string("--") + spec->Long
                                                                             : std::string("-") + spec->Short;
    // There are three cases: a known long flag given "=value", an unknown short letter carried in
    // optopt, and an unknown or ambiguous long name, for which optopt is 0.
    if (c == '?') {
      if (spec != nullptr && longForm)
        error = "option " + Quoted(name) + " takes no value";
      else if (optopt != 0)
        error = "unknown option " + Quoted(std::string("-") + static_cast<char>(optopt));
      else
        error = UnknownLong(word);
      return false;
    }
    if (c == ':') {
      error = "option " + Quoted(name) + " needs a value";
      return false;
    }
    // A flag has no optarg, so its Apply receives an empty string.
    const std::string e = spec->Apply(options, optarg ? optarg : "");
    if (!e.empty()) {
      // The message names the option in its long form, whichever form was typed.
      error = "option " + Quoted(std::string("--") + spec->Long) + ": " + e;
      return false;
    }
  }
  // getopt_long has moved the other words behind the options, in their order.
  for (int i = optind; i < argc; ++i) {
    // An empty word would turn into the root folder once a separator is added.
    if (words[static_cast<size_t>(i)][0] == 0) {
      error = "an empty name names no file or folder";
      return false;
    }
    options.Paths.push_back(words[static_cast<size_t>(i)]);
  }
  // Help and version skip the checks below, so "--help" alone is accepted without any paths.
  if (options.Help || options.Version) return true;
  // --null only changes how the --files-from list is split, so it is refused without that list.
  if (options.NullSeparated && options.FilesFrom.empty()) {
    error = "option \"--null\" needs \"--files-from\"";
    return false;
  }
  if (options.Paths.empty() && options.FilesFrom.empty()) {
    error = "no FILE or FOLDER given";
    return false;
  }
  return true;
}

std::string BatchHelp() {
  // Help lines are wrapped to fit within 79 columns.
  constexpr size_t kWidth = 79;
  std::string out =
      "usage: picvert-batch [OPTION]... [FILE|FOLDER]...\n"
      "Converts each BMP FILE, and every BMP file directly inside each FOLDER, into a\n"
      "JPEG file beside it (the stem kept, the ending \"JPG\"), printing the run's log\n"
      "lines and its progress on standard output, one run per folder, and the reason\n"
      "of every failure on standard error. When standard error is a terminal, a\n"
      "progress bar is shown there.\n"
      "\n"
      "Options:\n";
  std::vector<std::string> heads;
  size_t width = 0;
  for (const TOptionSpec& o : kOptions) {
    // An entry without a short letter gets four spaces in place of "-x, ", so the long names line
    // up.
    std::string head = o.Short ? std::string("-") + o.Short + ", " : std::string("    ");
    head += std::string("--") + o.Long;
    if (o.Value) head += std::string("=") + o.Value;
    width = std::max(width, head.size());
    heads.push_back(head);
  }
  // The widest head, "    --files-from=FILE", is 21 bytes, so every help text starts at column 2 +
  // 21 + 2 = 25.
  const size_t indent = 2 + width + 2;
  for (size_t i = 0; i < heads.size(); ++i)
    out += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') +
           Wrapped(kOptions[i].Help, indent, kWidth);
  // Two spaces, "--" and width spaces reach the same column 25 as the other rows.
  out += "  --" + std::string(width, ' ') + "ends the options: every later word is a FILE or FOLDER\n";
  out +=
      "\n"
      "Exit status: 0 when every file converted, 1 when any failed or a FILE or\n"
      "FOLDER could not be read, 2 on a usage error or when nothing was found to\n"
      "convert.\n";
  return out;
}

}  // namespace picvert
