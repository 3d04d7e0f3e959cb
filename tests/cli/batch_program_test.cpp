// The real picvert-batch program: its output byte for byte, the reasons of
// --verbose, --quiet, several folders, the usage errors and the progress bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "tests/cli/run_program.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBatch = PICVERT_BATCH_PATH;
// The line printed when a folder has no BMP file to convert.
const std::string kNoBmp = "没有需要转换的BMP位图文件！";

// A 3 by 2 picture in a single color.
std::vector<uint8_t> SmallBmp() {
  BmpSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.pixels.assign(6, 0x3366CC);
  return WriteBmp(spec);
}

std::string Folder(const TempDir& dir) {
  // Drops the path's trailing separator, as a folder is written on a command line.
  std::string p = dir.Path();
  p.pop_back();
  return p;
}

// The names in the order the run takes them.
std::vector<std::string> Scanned(const TempDir& dir) {
  std::vector<std::string> names;
  ScanForBitmapFiles(dir.Path(), [&](const std::string& n) { names.push_back(n); });
  return names;
}

// What the program prints for a folder: the start line, a failure line for
// each failed name, the progress after every file, the end line.
std::string ExpectedOutput(const TempDir& dir, const std::vector<std::string>& failing, bool quiet = false) {
  const auto names = Scanned(dir);
  // Quiet drops the start line and every progress count, but keeps the failure lines and the end
  // line.
  std::string out = quiet ? "" : "开始转换!\n";
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(failing.begin(), failing.end(), names[i]) != failing.end())
      out += "转换：" + dir.Path() + names[i] + "发生错误，可能该文件不是正确的位图文件。\n";
    if (!quiet) out += std::to_string(i + 1) + "/" + std::to_string(names.size()) + "\n";
  }
  return out + "批量转换结束！\n";
}

// good.bmp converts; the other three fail, each for its own reason.
class BatchProgram : public ::testing::Test {
protected:
  // Standard error: one line for each failure, "picvert-batch: PATH: REASON".
  std::string Reasons() const {
    // Gives one line for each failing name in scan order. good.bmp adds none.
    std::string expected;
    for (const std::string& name : Scanned(dir)) {
      const std::string path = "picvert-batch: " + dir.Path() + name;
      if (name == "junk.bmp") expected += path + ": Bitmap image is not valid\n";
      if (name == "dangling.bmp")
        expected += path + ": Cannot open file \"" + dir.File(name) + "\". No such file or directory\n";
      if (name == "blocked.bmp")
        expected += path + ": Cannot create file \"" + dir.File("blocked.JPG") + "\". Is a directory\n";
    }
    return expected;
  }

  void SetUp() override {
    // junk.bmp is 100 bytes that aren't a bitmap. dangling.bmp is a link to a file that doesn't
    // exist. blocked.bmp is valid, but a folder already stands where its output should go.
    dir.Write("good.bmp", SmallBmp());
    dir.Write("junk.bmp", std::vector<uint8_t>(100, 'x'));
    fs::create_symlink(dir.File("nowhere"), dir.File("dangling.bmp"));
    dir.Write("blocked.bmp", SmallBmp());
    fs::create_directory(dir.File("blocked.JPG"));
  }
  TempDir dir;
  const std::vector<std::string> failing{"junk.bmp", "dangling.bmp", "blocked.bmp"};
};

}  // namespace

TEST_F(BatchProgram, PrintsTheRunsLinesAndExitsOneWhenAFileFailed) {
  const ProgramResult r = RunProgram({kBatch, Folder(dir)});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, ExpectedOutput(dir, failing));
  EXPECT_EQ(r.Err, Reasons());
  EXPECT_TRUE(dir.Exists("good.JPG"));
}

TEST_F(BatchProgram, VerboseIsStillTakenAndChangesNothing) {
  // --verbose is accepted and gives exactly the plain run's output.
  const ProgramResult r = RunProgram({kBatch, "--verbose", Folder(dir)});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, ExpectedOutput(dir, failing));
  EXPECT_EQ(r.Err, Reasons());
}

TEST_F(BatchProgram, QuietKeepsOnlyTheFailureLinesAndTheEndLine) {
  const ProgramResult r = RunProgram({kBatch, "-q", Folder(dir)});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, ExpectedOutput(dir, failing, true));
  EXPECT_EQ(r.Err, Reasons());
}

TEST(BatchPrograms, SeveralFoldersRunInTurnEachUnderItsName) {
  TempDir good, bad, empty;
  good.Write("a.bmp", SmallBmp());
  bad.Write("b.bmp", {'x'});
  const struct {
    std::vector<const TempDir*> Folders;
    int Status;
  } cases[] = {
      {{&good}, 0},
      {{&good, &bad}, 1},
      {{&bad, &good}, 1},
      // A folder without BMP files among others is no failure.
      {{&good, &empty}, 0},
      {{&empty, &bad, &good}, 1},
      {{&empty}, 2},
      {{&empty, &empty}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kBatch};
    std::string expected, reasons;
    for (const TempDir* d : c.Folders) {
      // Written with a doubled separator: the lines show it once.
      args.push_back(d->Path() + "/");
      // A header line is printed only when more than one folder is given.
      if (c.Folders.size() > 1) expected += Folder(*d) + ":\n";
      // A single byte fails as "Stream read error", not as an invalid bitmap.
      if (d == &bad) reasons += "picvert-batch: " + bad.Path() + "b.bmp: Stream read error\n";
      if (d == &empty)
        expected += kNoBmp + "\n";
      else
        expected += ExpectedOutput(*d, d == &bad ? std::vector<std::string>{"b.bmp"} : std::vector<std::string>{});
    }
    const ProgramResult r = RunProgram(args);
    EXPECT_EQ(r.Status, c.Status) << args.size() - 1 << " folders";
    EXPECT_EQ(r.Out, expected);
    EXPECT_EQ(r.Err, reasons);
  }
}

TEST(BatchPrograms, MissingFolderSaysWhyOnStandardError) {
  TempDir dir, good;
  good.Write("a.bmp", SmallBmp());
  const std::string missing = dir.File("gone");
  const std::string why = "picvert-batch: " + missing + ": No such file or directory\n";
  const ProgramResult r = RunProgram({kBatch, missing});
  // A missing folder given alone is status 2 with nothing on standard output.
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, why);

  // Among folders that converted, it is a failure: 1, not 2.
  const ProgramResult among = RunProgram({kBatch, Folder(good), missing});
  EXPECT_EQ(among.Status, 1);
  EXPECT_EQ(among.Out, ExpectedOutput(good, {}));
  EXPECT_EQ(among.Err, why);

  // A folder that is there but holds no BMP file is no error of the folder.
  const ProgramResult there = RunProgram({kBatch, dir.Path()});
  EXPECT_EQ(there.Status, 2);
  EXPECT_EQ(there.Err, "");
}

TEST(BatchPrograms, UsageErrorsExitTwoWithAOneLineHint) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--frobnicate", "/tmp"}, {"-x", "/tmp"}, {"--verbose=1", "/tmp"}, {""}, {"-q"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{kBatch};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    ASSERT_FALSE(r.Err.empty());
    // The first newline is the last character, so the hint is exactly one line.
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
    // rfind from position 0 tests whether the text begins with "picvert-batch: ".
    EXPECT_EQ(r.Err.rfind("picvert-batch: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("picvert-batch --help"), std::string::npos) << r.Err;
  }
}

TEST(BatchPrograms, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = RunProgram({kBatch, "--help"});
  EXPECT_EQ(help.Status, 0);
  // The help has to begin with the usage line.
  EXPECT_EQ(help.Out.rfind("usage: picvert-batch [OPTION]... [FILE|FOLDER]...\n", 0), 0u);
  for (const char* option : {"--verbose", "--quiet", "--version", "--help"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.Err, "");

  const ProgramResult version = RunProgram({kBatch, "-V"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "picvert-batch " PICVERT_VERSION "\n");
}

TEST(BatchPrograms, ProgressBarOnATerminalIsGoneWhenTheRunEnds) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.Write(std::string(1, static_cast<char>('a' + i)) + ".bmp", SmallBmp());
  const ProgramResult r = RunProgramWithTerminal({kBatch, Folder(dir)});
  EXPECT_EQ(r.Status, 0);
  // Standard output is the same whether or not a terminal shows a bar.
  EXPECT_EQ(r.Out, ExpectedOutput(dir, {}));
  // Each redraw of the bar starts with "\r[".
  EXPECT_NE(r.Err.find("\r[") , std::string::npos) << r.Err;
  // Before any file is done, the bar shows 0/5 and "--" in place of a rate.
  EXPECT_NE(r.Err.find(" 0/5  -- files/s"), std::string::npos) << r.Err;
  // The last thing on the terminal erases the line the bar stood on.
  const std::string erase = "\r\033[K";
  ASSERT_GE(r.Err.size(), erase.size());
  EXPECT_EQ(r.Err.substr(r.Err.size() - erase.size()), erase);

  // --quiet keeps the terminal free of it.
  const ProgramResult quiet = RunProgramWithTerminal({kBatch, "--quiet", Folder(dir)});
  EXPECT_EQ(quiet.Status, 0);
  // With --quiet, nothing at all goes to the terminal's error stream.
  EXPECT_EQ(quiet.Err, "");
}

TEST_F(BatchProgram, PrintsTheseLinesForAMixedFolder) {
  const ProgramResult r = RunProgram({kBatch, Folder(dir)});
  const std::string failed = "发生错误，可能该文件不是正确的位图文件。\n";
  EXPECT_EQ(r.Status, 1);
  // The files run in the order blocked, dangling, good, junk. good's count 3/4 has no failure
  // line.
  EXPECT_EQ(r.Out, "开始转换!\n"
                   "转换：" + dir.Path() + "blocked.bmp" + failed + "1/4\n"
                   "转换：" + dir.Path() + "dangling.bmp" + failed + "2/4\n"
                   "3/4\n"
                   "转换：" + dir.Path() + "junk.bmp" + failed + "4/4\n"
                   "批量转换结束！\n");
  EXPECT_EQ(r.Err, Reasons());
  // A failed file leaves things as they were: blocked.JPG is still a folder and the dangling link
  // is still there.
  EXPECT_TRUE(fs::is_directory(dir.File("blocked.JPG")));
  EXPECT_TRUE(fs::is_symlink(dir.File("dangling.bmp")));
  // symlink_status makes even a dangling link named dangling.JPG count as existing, so the check
  // is that nothing at all was created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("dangling.JPG"))));
  EXPECT_FALSE(fs::exists(dir.File("junk.JPG")));
  EXPECT_TRUE(fs::is_regular_file(dir.File("good.JPG")));
}

TEST(BatchPrograms, NoBitmapFilesAndUsageErrorsGiveTheseLinesAndExitTwo) {
  TempDir dir;
  dir.Write("photo.jpg", {1, 2, 3});
  // A folder whose name ends in ".bmp" isn't a BMP file, and photo.jpg isn't one either, so the
  // scan finds nothing.
  fs::create_directory(dir.File("folder.bmp"));
  const ProgramResult none = RunProgram({kBatch, Folder(dir)});
  EXPECT_EQ(none.Status, 2);
  EXPECT_EQ(none.Out, "没有需要转换的BMP位图文件！\n");
  EXPECT_EQ(none.Err, "");

  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{}, "picvert-batch: no FILE or FOLDER given; \"picvert-batch --help\" lists the options\n"},
      {{"-x", Folder(dir)}, "picvert-batch: unknown option \"-x\"; \"picvert-batch --help\" lists the options\n"},
  };
  for (const auto& [args, err] : usage) {
    std::vector<std::string> argv{kBatch};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, err);
  }
  // The run for the folder didn't convert photo.jpg.
  EXPECT_FALSE(fs::exists(dir.File("photo.JPG")));
}
