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
  std::vector<std::string> Folders;
  bool Verbose = false, Quiet = false, Help = false, Version = false;
};

bool Parse(std::vector<const char*> args, TBatchOptions& options, std::string& error) {
  args.insert(args.begin(), "picvert-batch");
  return ParseBatchOptions(static_cast<int>(args.size()), args.data(), options, error);
}

}  // namespace

TEST(BatchOptions, WordsSetFoldersAndFlags) {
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
  };
  for (const ParseCase& c : cases) {
    TBatchOptions o;
    std::string error;
    ASSERT_TRUE(Parse(c.Args, o, error)) << error;
    EXPECT_EQ(o.Folders, c.Folders);
    EXPECT_EQ(o.Verbose, c.Verbose);
    EXPECT_EQ(o.Quiet, c.Quiet);
    EXPECT_EQ(o.Help, c.Help);
    EXPECT_EQ(o.Version, c.Version);
  }
}

TEST(BatchOptions, JobsTakesACountInEveryWrittenForm) {
  const std::pair<std::vector<const char*>, int> cases[] = {
      {{"a"}, 0},           {{"--jobs", "4", "a"}, 4}, {{"--jobs=1", "a"}, 1},
      {{"-j", "16", "a"}, 16}, {{"-j2", "a"}, 2},     {{"-vj3", "a"}, 3},
  };
  for (const auto& [args, jobs] : cases) {
    TBatchOptions o;
    std::string error;
    ASSERT_TRUE(Parse(args, o, error)) << error;
    EXPECT_EQ(o.Jobs, jobs) << args[0];
    EXPECT_EQ(o.Folders, std::vector<std::string>{"a"});
  }
}

TEST(BatchOptions, UsageErrorsSayWhatIsWrongInOneLine) {
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{}, "no FOLDER given"},
      {{"-v"}, "no FOLDER given"},
      {{""}, "an empty FOLDER names no folder"},
      {{"--frobnicate", "a"}, "unknown option \"--frobnicate\""},
      {{"-x", "a"}, "unknown option \"-x\""},
      {{"-vx", "a"}, "unknown option \"-x\" in \"-vx\""},
      {{"--verbose=yes", "a"}, "unknown option \"--verbose=yes\""},
      {{"--verb", "a"}, "unknown option \"--verb\""},
      {{"--jobs", "0", "a"}, "option \"--jobs\": N must be a whole number from 1 to 9999"},
      {{"-jx", "a"}, "option \"-j\": N must be a whole number from 1 to 9999"},
      {{"--jobs=-2", "a"}, "option \"--jobs=-2\": N must be a whole number from 1 to 9999"},
  };
  for (const auto& [args, expected] : cases) {
    TBatchOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, error)) << expected;
    EXPECT_EQ(error, expected);
  }
}

TEST(BatchOptions, HelpAndManualNameEveryOption) {
  std::ifstream in(PICVERT_SOURCE_DIR "/packaging/picvert-batch.1");
  ASSERT_TRUE(in) << "manual page missing";
  std::stringstream manual;
  manual << in.rdbuf();
  // roff writes a hyphen that must stay a hyphen as "\-".
  std::string page = manual.str();
  for (size_t p; (p = page.find("\\-")) != std::string::npos;) page.replace(p, 2, "-");
  const std::string help = BatchHelp();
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
