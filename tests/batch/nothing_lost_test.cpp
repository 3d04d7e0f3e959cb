// The run under bad luck, with the real thing: a file system that is really
// full, a real kill in the middle of a run, a real named pipe, and two
// sources that map to one output. Nothing may be lost and nothing may hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "app/batch/batch_run.h"
#include "app/batch/folder_scan.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "tests/batch/batch_program.h"
#include "tests/batch/noise_bitmap.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/file_size_cap.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::NoiseBmp;
using picvert::testing::RecordingView;
using picvert::testing::SolidBmp;
using picvert::testing::StartBatchProgram;
using picvert::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// Bytes that an output from before holds; a test that finds exactly these bytes afterwards knows
// the run left that output alone.
const std::vector<uint8_t> kOldJpeg = {0xFF, 0xD8, 'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', 0xFF, 0xD9};

// Every entry directly in the folder, whatever its kind, so a test also sees any leftover
// temporary or filler file next to the sources and outputs.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The line the run logs for a file that failed; the tests compare whole logs, so this must match
// the run's line character for character.
std::string Failure(const std::string& folder, const std::string& name) {
  return "转换：" + folder + name + "发生错误，可能该文件不是正确的位图文件。";
}

// Decodes a written JPEG: its size, and the colour of its first pixel (0xRRGGBB).
struct Picture {
  int32_t Width = 0, Height = 0;
  uint32_t FirstPixel = 0;
};
// Loads and decodes a written JPEG; the kill test catches what this throws on a partly written
// file and counts it as a failure.
Picture Decode(const std::string& path) {
  TJPEGImage image;
  image.LoadFromJpegFile(path);
  TBitmap& bitmap = image.DecodedBitmap();
  // At 24 bits the first three bytes of row 0 are the first pixel; the return packs row[2] as the
  // high byte, so a pure red picture comes out near 0xFF0000.
  bitmap.SetPixelDepth(pd24Bit);
  const uint8_t* row = bitmap.ReadOnlyRowAddress(0);
  return {bitmap.Width(), bitmap.Height(), uint32_t{row[2]} << 16 | uint32_t{row[1]} << 8 | row[0]};
}

// Each test gets the JPEG unit set up before it and torn down after it, as the run needs.
class NothingLost : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
};

// A folder on a small file system of its own, mounted where the test may
// mount (as root); elsewhere the process's file size cap makes the writes
// fail the same way.
class FullFolder {
public:
  explicit FullFolder(const TempDir& dir) : path_(dir.Path()) {
    // Without root the mount fails, mounted_ stays false and Fill falls back to a file size cap.
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=600k") == 0;
  }
  ~FullFolder() {
    // The detached unmount takes the tmpfs away even while something in it is still open, and with
    // it every file the test wrote after the mount.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // Leaves about `room` bytes free.
  void Fill(size_t room) {
    if (!mounted_) {
      // The cap lives in cap_, so it lasts as long as this object and ends with the test.
      cap_.emplace(room);
      return;
    }
    struct statvfs fsInfo;
    ASSERT_EQ(::statvfs(path_.c_str(), &fsInfo), 0);
    // f_bavail counts blocks free to unprivileged writers; times the fragment size this gives
    // bytes, e.g. 500 KiB free and room 90 KiB leave a filler of 410 KiB.
    const size_t free = static_cast<size_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    // An ASSERT in a void function ends only Fill; the test itself goes on.
    ASSERT_GT(free, room);
    picvert::testing::WriteFileBytes(path_ + "filler", std::vector<uint8_t>(free - room, 0x55));
  }
  bool Mounted() const { return mounted_; }

private:
  std::string path_;
  bool mounted_ = false;
  std::optional<picvert::testing::FileSizeCap> cap_;
};

TEST_F(NothingLost, AFullDiskKeepsTheExistingOutputByteForByte) {
  TempDir dir;
  FullFolder disk(dir);
  if (!disk.Mounted()) std::printf("not root: the full disk is a file size cap here\n");
  picvert::testing::WriteFileBytes(dir.File("noise.bmp"), NoiseBmp(400, 300, 7));
  picvert::testing::WriteFileBytes(dir.File("noise.JPG"), kOldJpeg);
  // Filled after the source and the old output are written, so that those two still fit and only
  // the new JPEG of the noise picture finds too little room.
  disk.Fill(90 * 1024);

  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"noise.bmp"};
  EXPECT_EQ(RunBatchConversion(view), 1);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "noise.bmp"), "批量转换结束！"}));
  // The failed write must leave the old output as it was and no half-written or temporary file
  // beside it.
  EXPECT_EQ(picvert::testing::ReadFileBytes(dir.File("noise.JPG")), kOldJpeg);
  std::set<std::string> expected{"noise.bmp", "noise.JPG"};
  if (disk.Mounted()) expected.insert("filler");
  EXPECT_EQ(Names(dir.Path()), expected);
}

TEST_F(NothingLost, ANamedPipeFailsWithItsLineAndTheRunGoesOn) {
  TempDir dir;
  dir.Write("a.bmp", SolidBmp(0x00FF00));
  // A reader that opens a named pipe waits until a writer opens it too, so a run that opens this
  // source blindly would block.
  ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0666), 0);
  RecordingView view;
  view.folder = dir.Path();
  ScanForBitmapFiles(dir.Path(), [&](const std::string& name) { view.entries.push_back(name); });
  std::sort(view.entries.begin(), view.entries.end());
  ASSERT_EQ(view.entries, (std::vector<std::string>{"a.bmp", "pipe.bmp"}));

  auto run = std::async(std::launch::async, [&] { return RunBatchConversion(view); });
  // The run goes on another thread so that a hang is caught after 30 seconds; the non-blocking
  // open for writing then lets the waiting reader go on, so that run.get() returns.
  if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the run hangs on the pipe";
    ::close(::open(dir.File("pipe.bmp").c_str(), O_WRONLY | O_NONBLOCK));  // let it go
  }
  EXPECT_EQ(run.get(), 1);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "pipe.bmp"), "批量转换结束！"}));
  // The pipe's failure still counts toward progress, so both files are reported.
  EXPECT_EQ(view.progress.back(), "2/2");
  EXPECT_EQ(Decode(dir.File("a.JPG")).Width, 8);
  EXPECT_FALSE(dir.Exists("pipe.JPG"));
}

// photo.bmp and photo.BMP both map to photo.JPG; the first in the list writes it and the second
// fails with its line instead of overwriting.
TEST_F(NothingLost, TwoSourcesForOneOutputLetTheFirstOneWrite) {
  TempDir dir;
  dir.Write("photo.bmp", SolidBmp(0xFF0000));
  dir.Write("photo.BMP", SolidBmp(0x0000FF));
  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"photo.bmp", "photo.BMP"};
  EXPECT_EQ(RunBatchConversion(view), 1);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "photo.BMP"), "批量转换结束！"}));
  // JPEG is lossy, so the red channel is only checked to be near full.
  EXPECT_GT(Decode(dir.File("photo.JPG")).FirstPixel >> 16, 0xF0u) << "the red picture, the first in the list";
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"photo.bmp", "photo.BMP", "photo.JPG"}));

  // The same again in the other order: the blue one is first now.
  view.entries = {"photo.BMP", "photo.bmp"};
  // photo.JPG already exists from the first run; now photo.BMP comes first, its blue picture must
  // replace it, and photo.bmp fails.
  EXPECT_EQ(RunBatchConversion(view), 1);
  EXPECT_GT(Decode(dir.File("photo.JPG")).FirstPixel & 0xFF, 0xF0u);
}

// Runs picvert-batch over folder; kills it after `delay` unless that is
// negative. Returns its wait status.
int RunBatchProgram(const std::string& folder, std::chrono::microseconds delay) {
  // A negative delay waits for the program to finish by itself; -1 means it could not be started.
  const pid_t pid = StartBatchProgram(folder);
  if (pid < 0) return -1;
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A clean run is timed first; the 16 kills then fall at k/16 of that time, from at once (k = 0) to
// 15/16, so that they land before, during and after the replacements.
TEST_F(NothingLost, AKilledRunLeavesEveryOutputAbsentOldOrWhole) {
  constexpr int kFiles = 6, kWidth = 1200, kHeight = 900;
  TempDir dir;
  std::set<std::string> sources, outputs;
  for (int i = 0; i < kFiles; ++i) {
    const std::string stem = "scan" + std::to_string(i);
    dir.Write(stem + ".bmp", NoiseBmp(kWidth, kHeight, static_cast<uint32_t>(i)));
    sources.insert(stem + ".bmp");
    outputs.insert(stem + ".JPG");
  }
  // Files 0, 2, 4 have an output from before; 1, 3, 5 get a new one.
  auto resetOutputs = [&] {
    for (int i = 0; i < kFiles; ++i) {
      const std::string output = dir.File("scan" + std::to_string(i) + ".JPG");
      if (i % 2 == 0) {
        picvert::testing::WriteFileBytes(output, kOldJpeg);
      } else {
        fs::remove(output);
      }
    }
  };

  resetOutputs();
  const auto start = std::chrono::steady_clock::now();
  // A wait status of 0 means the program exited normally with code 0.
  ASSERT_EQ(RunBatchProgram(dir.Path(), std::chrono::microseconds(-1)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  constexpr int kKills = 16;
  int oldSeen = 0, newSeen = 0;
  for (int k = 0; k < kKills; ++k) {
    resetOutputs();
    // With a whole run of 3.2 s, kill 4 comes after 0.8 s.
    RunBatchProgram(dir.Path(), whole * k / kKills);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "scan" + std::to_string(i) + ".JPG";
      SCOPED_TRACE("kill " + std::to_string(k) + ", " + name);
      // Only an odd file, which had no output before, may be without one after a kill.
      if (!dir.Exists(name)) {
        EXPECT_EQ(i % 2, 1) << "an existing output vanished";
        continue;
      }
      // An even file that still holds the old bytes was killed before its replacement; anything
      // else must be a whole new JPEG at the source's size.
      if (i % 2 == 0 && dir.Read(name) == kOldJpeg) {
        ++oldSeen;
        continue;
      }
      ++newSeen;
      try {
        const Picture picture = Decode(dir.File(name));
        EXPECT_EQ(picture.Width, kWidth);
        EXPECT_EQ(picture.Height, kHeight);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a whole JPEG: " << e.what();
      }
    }
    for (const std::string& name : Names(dir.Path())) {
      if (sources.count(name) || outputs.count(name)) continue;
      // The prefix check, rfind at position 0, allows only the run's own temporary files as
      // leftovers of a kill.
      EXPECT_EQ(name.rfind(".picvert-", 0), 0u) << "a file that is not ours: " << name;
    }
  }
  // Both counts must be above zero, or the kill times did not reach both before and after a
  // replacement.
  EXPECT_GT(oldSeen, 0) << "no kill came before a replacement";
  EXPECT_GT(newSeen, 0) << "no kill came after a conversion";

  // A finished run tidies what the killed ones left.
  ASSERT_EQ(RunBatchProgram(dir.Path(), std::chrono::microseconds(-1)), 0);
  // After the final clean run, only the sources and their outputs may remain.
  std::set<std::string> expected = sources;
  expected.insert(outputs.begin(), outputs.end());
  EXPECT_EQ(Names(dir.Path()), expected);
}

}  // namespace
