// The real picvert-batch over real folders: output folders (a read-only
// source as an unprivileged user), sub-folders, updates, quality, kept
// times, named files and lists, escaped names, and standard output that
// can't be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/batch/batch_run.h"
#include "platform/system/file_search.h"
#include "tests/cli/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

// The path of the built program, taken from a build macro.
const std::string kBatch = PICVERT_BATCH_PATH;
// The exact text of the failure line and of the end line, because the tests compare standard
// output byte for byte.
const std::string kFailed = "发生错误，可能该文件不是正确的位图文件。";
const std::string kEnd = "批量转换结束！\n";

// The folder's path without its separator, as written on a command line.
std::string Bare(const std::string& path) { return path.substr(0, path.size() - 1); }

// Writes the model pictures into folder; their names in the order a run takes them.
std::vector<std::string> WriteModels(const std::string& folder) {
  // The names are sorted with NaturalLess, so names[i] is the file whose progress line is "i+1/N".
  std::vector<std::string> names;
  for (const ModelPicture& m : ModelPictures()) {
    WriteFileBytes(folder + m.Name, WriteBmp(m.Spec));
    names.push_back(m.Name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

// Empty when every model picture has its JPEG file in folder, holding its picture.
std::string ModelsIn(const std::string& folder) {
  // Every model is checked, not just the first, so one failure message lists every output that is
  // missing or wrong.
  std::string wrong;
  for (const ModelPicture& m : ModelPictures()) {
    const std::string path = folder + OutputNameFor(m.Name);
    if (!fs::exists(path)) {
      wrong += path + " missing; ";
      continue;
    }
    const std::string d = DifferenceFromModel(ReadFileBytes(path), m.Spec);
    if (!d.empty()) wrong += path + ": " + d + "; ";
  }
  return wrong;
}

int JpegCount(const std::string& folder) {
  int n = 0;
  // Only the upper-case ".JPG" extension is counted, in sub-folders as well.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".JPG") ++n;
  return n;
}

// A temporary folder nobody may enter too.
void OpenToAll(const std::string& folder, mode_t mode = 0777) { ASSERT_EQ(chmod(folder.c_str(), mode), 0); }

// A hundred 'x' bytes, which don't begin like a BMP file.
std::vector<uint8_t> NotABitmap() { return std::vector<uint8_t>(100, 'x'); }

timespec ModificationTime(const std::string& path) {
  // The result of stat isn't checked, so a missing path leaves st zeroed and reads as time 0.
  // Inode below behaves the same way.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// The run's lines for a folder whose files all convert.
std::string CleanRun(size_t files) {
  // A clean run counts 1/N through N/N, with no failure lines.
  std::string out = "开始转换!\n";
  for (size_t i = 1; i <= files; ++i) out += std::to_string(i) + "/" + std::to_string(files) + "\n";
  return out + kEnd;
}

}  // namespace

TEST(BatchProgramOptions, OutputFolderTakesTheOutputsOfAReadOnlyFolder) {
  TempDir source, target;
  const auto names = WriteModels(source.Path());
  // The target is opened to everyone so the unprivileged child can create folders in it. The
  // source becomes 0555 with 0444 files, so the child can read them but write nothing beside them.
  OpenToAll(Bare(target.Path()));
  OpenToAll(Bare(source.Path()), 0555);
  for (const auto& n : names) ASSERT_EQ(chmod(source.File(n).c_str(), 0444), 0);
  // Neither made nor here exists yet, so -o has to create both levels.
  const std::string made = target.Path() + "made/here/";
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Outputs;  // where the pictures must be; empty: nowhere
  } cases[] = {
      // In place, the folder refuses every output, and nothing is written.
      {{Bare(source.Path())}, 1, ""},
      {{"-o", made, Bare(source.Path())}, 0, made},
      {{"--output-dir=" + target.Path() + "/flat//", source.Path()}, 0, target.Path() + "flat/"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kBatch};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ProgramEnv env;
    // Runs the child as a user without privileges, so the permission bits above really refuse it.
    env.Unprivileged = true;
    const ProgramResult r = RunProgram(args, env);
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << "\n" << r.Err;
    // The read-only source gets no JPEG in any of the cases.
    EXPECT_EQ(JpegCount(source.Path()), 0);
    if (c.Outputs.empty()) {
      // Writing in place is refused for every file, which gives status 1 and a "Permission denied"
      // reason.
      EXPECT_NE(r.Err.find(". Permission denied\n"), std::string::npos) << r.Err;
      EXPECT_EQ(JpegCount(target.Path()), 0);
    } else {
      EXPECT_EQ(r.Out, CleanRun(names.size()));
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(ModelsIn(c.Outputs), "");
    }
  }
  // Gives the owner write access to the source folder again, which deleting its files needs.
  OpenToAll(Bare(source.Path()), 0755);
}

TEST(BatchProgramOptions, RecursiveWalksTheTreeInOrderAndMirrorsIt) {
  TempDir tree, target;
  const std::string root = tree.Path() + "root/";
  // Made in an order that is neither natural nor byte order, nor its reverse.
  for (const char* sub : {"", "Sub3/", "sub10/", "sub2/", "sub2/deeper/", "empty/", "locked/"})
    fs::create_directory(root + sub);
  // Only sub2/deeper holds models. sub2 itself has no files, and the expected output gives it no
  // header.
  WriteModels(root + "sub2/deeper/");
  WriteFileBytes(root + "a.bmp", NotABitmap());
  WriteFileBytes(root + "sub10/b.bmp", NotABitmap());
  WriteFileBytes(root + "Sub3/d.bmp", NotABitmap());
  WriteFileBytes(root + "locked/c.bmp", NotABitmap());
  // link points to sub2. Following it would convert the models a second time.
  fs::create_directory_symlink(root + "sub2", root + "link");
  // Everything is made 0777 for the unprivileged child before locked is shut with mode 0.
  for (const auto& e : fs::recursive_directory_iterator(Bare(tree.Path()))) chmod(e.path().c_str(), 0777);
  OpenToAll(Bare(tree.Path()));
  OpenToAll(Bare(target.Path()));
  OpenToAll(root + "locked", 0);

  const size_t models = ModelPictures().size();
  // The root folder's own run: a.bmp is its only BMP file, and it fails.
  const std::string failing = "开始转换!\n转换：" + root + "a.bmp" + kFailed + "\n1/1\n" + kEnd;
  const struct {
    std::string Output;  // "": in place
    std::string Mirror;
  } cases[] = {{"", root}, {target.Path() + "out", target.Path() + "out/"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{kBatch, "-r", Bare(root)};
    // Puts "-o DIR" in front of "-r" and the root.
    if (!c.Output.empty()) args.insert(args.begin() + 1, {"-o", c.Output});
    ProgramEnv env;
    env.Unprivileged = true;
    const ProgramResult r = RunProgram(args, env);
    // Status 1, because some files fail while others convert.
    EXPECT_EQ(r.Status, 1);
    // A folder's own files first, then its sub-folders in natural order; the
    // link is not followed and the locked folder gets one line in its turn.
    EXPECT_EQ(r.Out, Bare(root) + ":\n" + failing +                                        //
                         root + "sub2/deeper:\n" + CleanRun(models) +                       //
                         root + "Sub3:\n开始转换!\n转换：" + root + "Sub3/d.bmp" + kFailed + "\n1/1\n" + kEnd +
                         root + "sub10:\n开始转换!\n转换：" + root + "sub10/b.bmp" + kFailed + "\n1/1\n" + kEnd);
    // Standard error follows the same walk. So the locked folder's reason falls after root's a.bmp
    // and before Sub3, and sub2/deeper, which converts cleanly, adds nothing.
    EXPECT_EQ(r.Err, "picvert-batch: " + root + "a.bmp: Bitmap image is not valid\n"
                     "picvert-batch: " + root + "locked: Permission denied\n"
                     "picvert-batch: " + root + "Sub3/d.bmp: Bitmap image is not valid\n"
                     "picvert-batch: " + root + "sub10/b.bmp: Bitmap image is not valid\n");
    EXPECT_EQ(ModelsIn(c.Mirror + "sub2/deeper/"), "");
    // Nothing for the link, and no output folder for a folder without BMP files.
    if (!c.Output.empty()) {
      EXPECT_FALSE(fs::exists(c.Mirror + "link") || fs::exists(c.Mirror + "empty"));
    }
  }
  // Lets cleanup enter the locked folder again.
  OpenToAll(root + "locked", 0755);

  // A tree without a single BMP file says so once.
  TempDir bare;
  fs::create_directories(bare.Path() + "x/y");
  const ProgramResult none = RunProgram({kBatch, "--recursive", bare.Path()});
  // Status 2 when the whole tree holds no BMP file. The empty sub-folders x/y print no header.
  EXPECT_EQ(none.Status, 2);
  EXPECT_EQ(none.Out, "没有需要转换的BMP位图文件！\n");
}

TEST(BatchProgramOptions, UpdateConvertsOnlyWhatIsMissingOrOlder) {
  TempDir dir;
  const auto names = WriteModels(dir.Path());
  // Three names are needed for the three changes made below.
  ASSERT_GE(names.size(), 3u);
  const ProgramResult first = RunProgram({kBatch, "-u", dir.Path()});
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_EQ(ModelsIn(dir.Path()), "");
  std::map<std::string, ino_t> before;
  // The inode of each output is recorded. The checks below expect an output that is written again
  // to have a new inode, and one that is skipped to keep its inode.
  for (const auto& n : names) before[n] = Inode(dir.File(OutputNameFor(n)));

  // One source newer than its output, one output gone, one output a folder.
  const timespec later[2] = {{0, UTIME_OMIT}, {ModificationTime(dir.File(OutputNameFor(names[0]))).tv_sec + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File(names[0]).c_str(), later, 0), 0);
  fs::remove(dir.File(OutputNameFor(names[1])));
  fs::remove(dir.File(OutputNameFor(names[2])));
  // With a folder where names[2]'s output should go, that file's conversion fails.
  fs::create_directory(dir.File(OutputNameFor(names[2])));

  // A single job, with the expected lines in scan order.
  const ProgramResult second = RunProgram({kBatch, "--update", "-j1", dir.Path()});
  // Status 1 comes from names[2] alone.
  EXPECT_EQ(second.Status, 1);
  // Skipped files count in the progress and get no line.
  std::string expected = "开始转换!\n";
  for (size_t i = 0; i < names.size(); ++i) {
    // Only names[2] gets a failure line before its count.
    if (i == 2) expected += "转换：" + dir.Path() + names[2] + kFailed + "\n";
    expected += std::to_string(i + 1) + "/" + std::to_string(names.size()) + "\n";
  }
  EXPECT_EQ(second.Out, expected + kEnd);
  EXPECT_NE(Inode(dir.File(OutputNameFor(names[0]))), before[names[0]]) << "the newer source converts again";
  // The removed output is written again.
  EXPECT_TRUE(fs::is_regular_file(dir.File(OutputNameFor(names[1]))));
  for (size_t i = 3; i < names.size(); ++i)
    EXPECT_EQ(Inode(dir.File(OutputNameFor(names[i]))), before[names[i]]) << names[i] << " was written again";

  // Without --update every file converts again.
  fs::remove(dir.File(OutputNameFor(names[2])));
  EXPECT_EQ(RunProgram({kBatch, dir.Path()}).Status, 0);
  // Every output that the update left untouched gets a new inode now.
  for (size_t i = 3; i < names.size(); ++i) EXPECT_NE(Inode(dir.File(OutputNameFor(names[i]))), before[names[i]]);
}

TEST(BatchProgramOptions, KeepTimesGivesTheSourcesTimeAndUpdateThenSkips) {
  TempDir dir, out;
  const auto names = WriteModels(dir.Path());
  // Nanoseconds that aren't zero check that the time is kept finer than whole seconds.
  const timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  for (const auto& n : names) ASSERT_EQ(utimensat(AT_FDCWD, dir.File(n).c_str(), old, 0), 0);
  ASSERT_EQ(RunProgram({kBatch, "--keep-times", "-o", out.Path(), dir.Path()}).Status, 0);
  EXPECT_EQ(ModelsIn(out.Path()), "");
  for (const auto& n : names) {
    const timespec t = ModificationTime(out.File(OutputNameFor(n)));
    EXPECT_EQ(t.tv_sec, old[1].tv_sec) << n;
    EXPECT_EQ(t.tv_nsec, old[1].tv_nsec) << n;
  }
  // An output as old as its source is up to date.
  const ino_t kept = Inode(out.File(OutputNameFor(names[0])));
  // "--keep" is a prefix of --keep-times. An output whose time equals its source's counts as up to
  // date, so its inode stays the same.
  ASSERT_EQ(RunProgram({kBatch, "-u", "--keep", "-o", out.Path(), dir.Path()}).Status, 0);
  EXPECT_EQ(Inode(out.File(OutputNameFor(names[0]))), kept);
}

TEST(BatchProgramOptions, QualityChangesTheFilesAndNinetyIsTheDefault) {
  TempDir dir;
  BmpSpec spec;
  spec.width = 64;
  spec.height = 48;
  // Each pixel's value comes from its index and is masked to its low 24 bits.
  for (int i = 0; i < 64 * 48; ++i) spec.pixels.push_back(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF);
  dir.Write("noise.bmp", WriteBmp(spec));
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{}, {"-Q", "90"}, {"--quality=20"}, {"-Q100"}}) {
    std::vector<std::string> args{kBatch};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(dir.Path());
    ASSERT_EQ(RunProgram(args).Status, 0);
    // Each run is keyed by its last flag, so {"-Q", "90"} is stored under "90" and no flags under
    // "default".
    const std::string key = flags.empty() ? "default" : flags.back();
    // Each run writes noise.JPG again, so its bytes are taken before the next run.
    bytes[key] = dir.Read("noise.JPG");
    const WrittenJpeg decoded = ReadWrittenJpeg(bytes[key]);
    EXPECT_EQ(decoded.Error, "") << key;
    EXPECT_EQ(decoded.Width, 64);
    EXPECT_EQ(decoded.Height, 48);
  }
  // Quality 90 gives exactly the bytes of the default.
  EXPECT_EQ(bytes["90"], bytes["default"]);
  EXPECT_LT(bytes["--quality=20"].size(), bytes["default"].size());
  EXPECT_GT(bytes["-Q100"].size(), bytes["default"].size());
}

TEST(BatchProgramOptions, NamedFilesAndListsRunPerFolderWithEscapedNames) {
  TempDir a, b, lists;
  // One name holds a newline and the other a byte that isn't valid UTF-8. The lines print them
  // escaped, as \n and \xff.
  const std::string newline = "bad\nname.bmp", invalid = "x\xff.bmp";
  a.Write("ok.bmp", WriteBmp(ModelPictures()[0].Spec));
  a.Write(newline, NotABitmap());
  b.Write(invalid, NotABitmap());
  b.Write("notes.txt", {'x'});
  // There are two folders, so each run has a header. In a's run, the newline file comes first and
  // fails at 1/2, and ok.bmp converts at 2/2.
  const std::string aRun = Bare(a.Path()) + ":\n开始转换!\n转换：" + a.Path() + "bad\\nname.bmp" + kFailed + "\n1/2\n2/2\n" + kEnd;
  const std::string bRun = Bare(b.Path()) + ":\n开始转换!\n转换：" + b.Path() + "x\\xff.bmp" + kFailed + "\n1/1\n" + kEnd;
  const std::string reasons = "picvert-batch: " + a.Path() + "bad\\nname.bmp: Bitmap image is not valid\n"
                              "picvert-batch: " + b.Path() + "x\\xff.bmp: Bitmap image is not valid\n";
  // Files of one folder join its run, in the order first named.
  const std::string nulList = a.File(newline) + '\0' + b.File(invalid) + '\0' + a.File("ok.bmp") + '\0';
  lists.Write("nul", std::vector<uint8_t>(nulList.begin(), nulList.end()));
  // a's folder followed by "/ok.bmp", which doubles the separator. Then an empty line, then the
  // newline file's name cut at its newline, which gives ".../bad".
  const std::string lineList = a.Path() + "/ok.bmp\n\n" + a.File(newline).substr(0, a.File(newline).find('\n')) + "\n";
  lists.Write("lines", std::vector<uint8_t>(lineList.begin(), lineList.end()));

  const struct {
    std::vector<std::string> Args;
    std::string Stdin;
    std::string Out, Err;
  } cases[] = {
      {{a.File(newline), b.File(invalid), a.File("ok.bmp")}, "", aRun + bRun, reasons},
      {{"--files-from=-", "-0"}, lists.File("nul"), aRun + bRun, reasons},
      {{"--null", "--files-from", lists.File("nul")}, "", aRun + bRun, reasons},
      // A newline list can't name the newline file; "a/bad" is no file, a.Path()+"/ok.bmp" is.
      {{"--files-from", lists.File("lines")}, "", "开始转换!\n1/1\n" + kEnd,
       "picvert-batch: " + a.Path() + "bad: No such file or directory\n"},
      {{b.File("notes.txt"), a.File("ok.bmp")}, "", "开始转换!\n1/1\n" + kEnd,
       "picvert-batch: " + b.File("notes.txt") + ": not a BMP file name: it does not end in \".bmp\"\n"},
  };
  // Every case ends with status 1. ok.JPG is checked and removed each time, so each case has to
  // write it again.
  for (const auto& c : cases) {
    std::vector<std::string> args{kBatch};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ProgramEnv env;
    env.StdinPath = c.Stdin;
    // StdinPath is set to the list file only in the "--files-from=-" case.
    const ProgramResult r = RunProgram(args, env);
    EXPECT_EQ(r.Status, 1) << c.Args[0];
    EXPECT_EQ(r.Out, c.Out) << c.Args[0];
    EXPECT_EQ(r.Err, c.Err) << c.Args[0];
    EXPECT_EQ(DifferenceFromModel(a.Read("ok.JPG"), ModelPictures()[0].Spec), "");
    fs::remove(a.File("ok.JPG"));
  }
}

TEST(BatchProgramOptions, NamedFilesUnderAnOutputFolderKeepTheirFolders) {
  TempDir dir, out;
  fs::create_directories(dir.Path() + "2024/05");
  dir.Write("2024/05/a.bmp", WriteBmp(ModelPictures()[0].Spec));
  dir.Write("b.bmp", WriteBmp(ModelPictures()[0].Spec));
  // Reaches b.bmp through "..", as "../NAME/b.bmp".
  const std::string climbing = "../" + fs::path(Bare(dir.Path())).filename().string() + "/b.bmp";
  // The list holds a relative name, an absolute name and a name that climbs with "..".
  const std::string list = "./2024/05/a.bmp\n" + dir.File("b.bmp") + "\n" + climbing + "\n";
  dir.Write("list", std::vector<uint8_t>(list.begin(), list.end()));
  ProgramEnv env;
  env.StdinPath = dir.File("list");
  // The cd makes the relative names resolve from dir, and exec makes the shell's status the
  // program's own.
  const std::string script = "cd " + dir.Path() + " && exec " + kBatch + " -q -o " + out.Path() + " --files-from=-";
  const ProgramResult r = RunProgram({"/bin/sh", "-c", script}, env);
  EXPECT_EQ(r.Status, 1);
  // Only the climbing name is refused, with status 1.
  EXPECT_EQ(r.Err, "picvert-batch: " + climbing + ": a folder given with \"..\" has no place under the output folder\n");
  EXPECT_TRUE(fs::is_regular_file(out.Path() + "2024/05/a.JPG"));
  // An absolute name is placed under the output folder with its leading '/' dropped.
  EXPECT_TRUE(fs::is_regular_file(out.Path() + dir.File("b.JPG").substr(1)));
}

TEST(BatchProgramOptions, FullStandardOutputIsAnError) {
  TempDir dir;
  WriteModels(dir.Path());
  ProgramEnv env;
  // Every write to /dev/full fails with "No space left on device".
  env.StdoutPath = "/dev/full";
  const std::string why = "picvert-batch: write error on standard output: No space left on device\n";
  // A conversion run, --help and --version all end with status 1 and the same reason when standard
  // output can't be written.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {kBatch, dir.Path()}, {kBatch, "--help"}, {kBatch, "--version"}}) {
    const ProgramResult r = RunProgram(args, env);
    EXPECT_EQ(r.Status, 1) << args.back();
    EXPECT_EQ(r.Err, why) << args.back();
  }
  // The pictures are converted even though their progress lines were lost.
  EXPECT_EQ(ModelsIn(dir.Path()), "") << "the files still convert";
}

TEST(BatchProgramOptions, ProgressBarShowsThePrintedCountAndGoesOnSigpipe) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.Write(NumberedName("f", i, ".bmp"), WriteBmp(ModelPictures()[0].Spec));
  // Standard output on the same terminal: each count printed is the bar's next count.
  const ProgramResult shared = RunProgramWithTerminal({"/bin/sh", "-c", "exec " + kBatch + " -j1 " + dir.Path() + " >/dev/tty"});
  EXPECT_EQ(shared.Status, 0);
  for (int i = 1; i <= 40; ++i) {
    const std::string line = std::to_string(i) + "/40\r\n";
    const size_t at = shared.Err.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // The first "] " after a count line ends the redrawn bar. What follows it must be that same
    // count.
    const size_t bar = shared.Err.find("] ", at);
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(shared.Err.compare(bar + 2, line.size() - 2, line.substr(0, line.size() - 2)), 0)
        << shared.Err.substr(at, 120);
  }

  // A reader that goes away ends the program by SIGPIPE, and the bar goes with it.
  const ProgramResult piped = RunProgramWithTerminal(
      {"/bin/bash", "-c", kBatch + " -j1 " + dir.Path() + " | head -c1 >/dev/null; exit ${PIPESTATUS[0]}"});
  // 128 plus the signal number is the shell's status for a process killed by that signal.
  EXPECT_EQ(piped.Status, 128 + SIGPIPE);
  const std::string erase = "\r\033[K";
  ASSERT_GE(piped.Err.size(), erase.size());
  EXPECT_EQ(piped.Err.substr(piped.Err.size() - erase.size()), erase) << piped.Err;
}
