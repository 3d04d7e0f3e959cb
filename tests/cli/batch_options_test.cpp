// picvert-batch's command line: what each word sets, what is a usage error,
// and that the help and the manual name every option of the table.
#include "cli/batch_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace picvert;

namespace {

struct ParseCase {
  std::vector<const char*> Args;
  std::vector<std::string> Paths;
  bool Verbose = false, Quiet = false, Help = false, Version = false;
};

// Puts "picvert-batch" in front as the program's own name, because ParseBatchOptions takes argc
// and argv the way main gets them. The vector is taken by value, so the caller's list is left as
// it was. The result is the parser's own, and error holds its message when that result is false.
bool Parse(std::vector<const char*> args, TBatchOptions& options, std::string& error) {
  args.insert(args.begin(), "picvert-batch");
  return ParseBatchOptions(static_cast<int>(args.size()), args.data(), options, error);
}

}  // namespace

TEST(BatchOptions, WordsSetFoldersAndFlags) {
  // Each case gives the expected Paths and then the flags in field order, so {{"-v", "a", "b"},
  // {"a", "b"}, true} expects only Verbose. The cases show that options may stand between paths
  // and that "-qv" sets both of its flags. They also show that words after "--" are paths even
  // when they look like options, and that a lone "-" is a path.
  const ParseCase cases[] = {
      {{"a"}, {"a"}},
      {{"-v", "a", "b"}, {"a", "b"}, true},
      {{"a", "--quiet", "--verbose", "b"}, {"a", "b"}, true, true},
      {{"-qv", "a"}, {"a"}, true, true},
      {{"--", "-v", "--help"}, {"-v", "--help"}},
      {{"-"}, {"-"}},
      {{"--help"}, {}, false, false, true},
      {{"-h"}, {}, false, false, true},
      {{"--version"}, {}, false, false, false, true},
      {{"-V", "a"}, {"a"}, false, false, false, true},
      // Unambiguous prefixes of long options.
      {{"--verb", "a"}, {"a"}, true},
      {{"--qui", "a", "--", "--qui"}, {"a", "--qui"}, false, true},
  };
  for (const ParseCase& c : cases) {
    // A fresh TBatchOptions for each case, so no case can pass on flags left over from the case
    // before it.
    TBatchOptions o;
    std::string error;
    // ASSERT stops at the first line that fails to parse and prints the parser's message.
    ASSERT_TRUE(Parse(c.Args, o, error)) << error;
    EXPECT_EQ(o.Paths, c.Paths);
    EXPECT_EQ(o.Verbose, c.Verbose);
    EXPECT_EQ(o.Quiet, c.Quiet);
    EXPECT_EQ(o.Help, c.Help);
    EXPECT_EQ(o.Version, c.Version);
  }
}

TEST(BatchOptions, JobsTakesACountInEveryWrittenForm) {
  // Each pair is a command line and the Jobs it must give, with 0 when no --jobs is written. In
  // "-vj3" the j comes after a flag without a value and takes the rest of its word, "3". "--jo=5"
  // is a prefix with an attached value.
  const std::pair<std::vector<const char*>, int> cases[] = {
      {{"a"}, 0},           {{"--jobs", "4", "a"}, 4}, {{"--jobs=1", "a"}, 1},
      {{"-j", "16", "a"}, 16}, {{"-j2", "a"}, 2},     {{"-vj3", "a"}, 3},
      {{"-qj4", "a"}, 4},      {{"--jo=5", "a"}, 5},
  };
  for (const auto& [args, jobs] : cases) {
    TBatchOptions o;
    std::string error;
    ASSERT_TRUE(Parse(args, o, error)) << error;
    // args[0] tells which case failed.
    EXPECT_EQ(o.Jobs, jobs) << args[0];
    EXPECT_EQ(o.Paths, std::vector<std::string>{"a"});
  }
}

TEST(BatchOptions, UsageErrorsSayWhatIsWrongInOneLine) {
  // The expected text is compared whole. In a bundle such as "-vx", only the bad letter is named,
  // as "-x". A missing value is reported in the form the user typed ("-Q"), while a bad number is
  // reported under the long name ("--quality"). An empty path is refused even when a valid one
  // follows.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{}, "no FILE or FOLDER given"},
      {{"-v"}, "no FILE or FOLDER given"},
      {{""}, "an empty name names no file or folder"},
      {{"", "-v", "a"}, "an empty name names no file or folder"},
      {{"--frobnicate", "a"}, "unknown option \"--frobnicate\""},
      {{"-x", "a"}, "unknown option \"-x\""},
      {{"-vx", "a"}, "unknown option \"-x\""},
      {{"--verbose=yes", "a"}, "option \"--verbose\" takes no value"},
      {{"--verbose=1", "a"}, "option \"--verbose\" takes no value"},
      {{"--keep-times=1", "a"}, "option \"--keep-times\" takes no value"},
      {{"--ver", "a"}, "option \"--ver\" is ambiguous: it may be --verbose, --version"},
      {{"--jobs", "0", "a"}, "option \"--jobs\": N must be a whole number from 1 to 9999"},
      {{"-jx", "a"}, "option \"--jobs\": N must be a whole number from 1 to 9999"},
      {{"--jobs=-2", "a"}, "option \"--jobs\": N must be a whole number from 1 to 9999"},
      {{"a", "--jobs"}, "option \"--jobs\" needs a value"},
      {{"a", "-Q"}, "option \"-Q\" needs a value"},
      {{"-Q", "0", "a"}, "option \"--quality\": N must be a whole number from 1 to 100"},
      {{"--quality=101", "a"}, "option \"--quality\": N must be a whole number from 1 to 100"},
      {{"-o", "", "a"}, "option \"--output-dir\": an empty DIR names no folder"},
      {{"--files-from="}, "option \"--files-from\": an empty FILE names no file"},
      {{"-0", "a"}, "option \"--null\" needs \"--files-from\""},
  };
  for (const auto& [args, expected] : cases) {
    TBatchOptions o;
    std::string error;
    // If a line parses when it shouldn't, the expected message shows which case it was.
    EXPECT_FALSE(Parse(args, o, error)) << expected;
    EXPECT_EQ(error, expected);
  }
}

TEST(BatchOptions, HelpAndManualNameEveryOption) {
  // PICVERT_SOURCE_DIR is pasted to the literal, so it has to expand to a string literal.
  std::ifstream in(PICVERT_SOURCE_DIR "/packaging/picvert-batch.1");
  ASSERT_TRUE(in) << "manual page missing";
  std::stringstream manual;
  manual << in.rdbuf();
  // roff writes a hyphen that must stay a hyphen as "\-".
  std::string page = manual.str();
  // Each pass replaces the first "\-" with "-" and so removes one backslash, so the loop ends.
  // Once it is done, "\-\-jobs" in the roff source matches "--jobs".
  for (size_t p; (p = page.find("\\-")) != std::string::npos;) page.replace(p, 2, "-");
  const std::string help = BatchHelp();
  // Every entry of the table has to show up in both the help and the manual. In the help its short
  // form is followed by a comma, and an option that takes a value shows it as "--LONG=VALUE". A
  // zero Short means there is no short form, and a null Value means the option takes no value.
  for (const TOptionSpec& o : BatchOptionTable()) {
    const std::string longForm = std::string("--").append(o.Long);
    EXPECT_NE(help.find(longForm), std::string::npos) << longForm;
    EXPECT_NE(page.find(longForm), std::string::npos) << longForm << " missing from the manual";
    if (o.Short) {
      const std::string shortForm = std::string("-").append(1, o.Short);
      EXPECT_NE(help.find(shortForm + ","), std::string::npos) << shortForm;
      EXPECT_NE(page.find(shortForm), std::string::npos) << shortForm << " missing from the manual";
    }
    if (o.Value) {
      EXPECT_NE(help.find(longForm + "=" + o.Value), std::string::npos);
    }
  }
}

TEST(BatchOptions, ValuedOptionsAndListsAreTakenInEveryWrittenForm) {
  TBatchOptions o;
  std::string error;
  // Q stands last in the bundle "-ruQ", so it takes the next word, "75", as its value.
  ASSERT_TRUE(Parse({"-ruQ", "75", "--keep-times", "--output-dir", "out", "--files-from=-", "-0", "a"}, o, error))
      << error;
  EXPECT_TRUE(o.Recursive);
  EXPECT_TRUE(o.Update);
  EXPECT_TRUE(o.KeepTimes);
  EXPECT_TRUE(o.NullSeparated);
  EXPECT_EQ(o.Quality, 75);
  EXPECT_EQ(o.OutputDir, "out");
  EXPECT_EQ(o.FilesFrom, "-");
  EXPECT_EQ(o.Paths, std::vector<std::string>{"a"});

  // A list alone is enough; the defaults are today's conversion.
  ASSERT_TRUE(Parse({"--files-from", "list.txt"}, o, error)) << error;
  // The same o is parsed a second time, so these checks pass only if ParseBatchOptions resets
  // every field instead of keeping the values of the first parse, such as Quality 75.
  EXPECT_TRUE(o.Paths.empty());
  EXPECT_EQ(o.Quality, 90);
  EXPECT_FALSE(o.Recursive || o.Update || o.KeepTimes || o.NullSeparated);
  EXPECT_EQ(o.OutputDir, "");
}

TEST(BatchOptions, HelpLinesFitEightyColumns) {
  const std::string help = BatchHelp();
  size_t start = 0;
  // end - start is the length of the line without its newline. It must stay under 80, so at most
  // 79 characters.
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
  // After the loop, start points just past the last newline, so it equals the size only if nothing
  // follows that newline. An empty help also passes this check.
  EXPECT_EQ(start, help.size()) << "the help ends in a newline";
}
