// What other programs do to a run's files and folder, with the real thing: a
// copy still being written by another process, the folder's path re-pointed
// while the run goes on, named pipes and devices under a BMP name, and a
// folder the user may not write that holds an output they may.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/batch/batch_run.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/exceptions.h"
#include "platform/system/sysutils.h"
#include "tests/batch/noise_bitmap.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kOldJpeg = {0xFF, 0xD8, 'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', 0xFF, 0xD9};

std::string Failure(const std::string& folder, const std::string& name) {
  return "转换：" + folder + name + "发生错误，可能该文件不是正确的位图文件。";
}

// The colour of a written JPEG's first pixel, 0xRRGGBB; 0 when it is no JPEG.
uint32_t FirstPixel(const std::vector<uint8_t>& jpeg) {
  const WrittenJpeg written = ReadWrittenJpeg(jpeg);
  if (!written.Error.empty() || written.Samples.size() < 3) return 0;
  return uint32_t{written.Samples[0]} << 16 | uint32_t{written.Samples[1]} << 8 | written.Samples[2];
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class RunSources : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
};

}  // namespace

TEST_F(RunSources, ACopyStillBeingWrittenFailsAndKeepsTheOldOutput) {
  TempDir dir;
  // Half of the file is there; the copying program still holds it open.
  std::vector<uint8_t> whole = NoiseBmp(64, 64, 3);
  dir.Write("copy.bmp", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  dir.Write("copy.JPG", kOldJpeg);
  dir.Write("other.bmp", SolidBmp(0x00FF00));
  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"copy.bmp", "other.bmp"};
  {
    WriterProcess copying(dir.File("copy.bmp"));
    ASSERT_TRUE(copying.Opened());
    EXPECT_EQ(RunBatchConversion(view, 1), 1);
  }
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "copy.bmp"), "批量转换结束！"}));
  EXPECT_EQ(dir.Read("copy.JPG"), kOldJpeg);
  EXPECT_TRUE(IsJpeg(dir.Read("other.JPG")));

  // The copy done and closed, the next run converts it.
  dir.Write("copy.bmp", whole);
  view.log.clear();
  EXPECT_EQ(RunBatchConversion(view, 1), 0);
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  EXPECT_EQ(ReadWrittenJpeg(dir.Read("copy.JPG")).Width, 64);
}

TEST_F(RunSources, APictureWrittenDuringItsReadIsRefusedAndTheBitmapKeepsItsPicture) {
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms(0755));
  dir.Write("first.bmp", SolidBmp(0xFF0000));
  dir.Write("growing.bmp", NoiseBmp(16, 16, 1));
  fs::permissions(dir.File("growing.bmp"), fs::perms(0666));
  // The bitmap's change event comes after the pixels are read and before the
  // load ends: a writer that comes there came during the read.
  auto loadWhileAppending = [&](int& appended) {
    TBitmap bitmap;
    bitmap.LoadFromBmpFile(dir.File("first.bmp"));
    bitmap.OnChange = [&](TGraphic*) { appended = AppendFromAnotherProcess(dir.File("growing.bmp"), "more"); };
    try {
      bitmap.LoadFromBmpFile(dir.File("growing.bmp"));
    } catch (const EFilerError& e) {
      return std::string(e.what()).find("changed while it was read") != std::string::npos && bitmap.Width() == 8 ? 1
                                                                                                                 : 2;
    }
    return bitmap.Width() == 16 ? 0 : 3;
  };
  // The file's owner holds a lease while reading: the writer is kept out.
  int appended = -1;
  EXPECT_EQ(loadWhileAppending(appended), 0);
  EXPECT_EQ(appended, EWOULDBLOCK);
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner, whose reader gets no lease";
  // Another user gets no lease: the writer appends, and the size tells.
  EXPECT_EQ(RunUnprivileged([&] {
              int appendedThere = -1;
              const int loaded = loadWhileAppending(appendedThere);
              return appendedThere == 0 ? loaded : 4;
            }),
            1);
}

namespace {

// The inodes of the folders flushed while it lives.
class FolderFlushes {
public:
  FolderFlushes() {
    inodes_.clear();
    previous_ = SetFlushCallForTesting(&Record);
  }
  ~FolderFlushes() { SetFlushCallForTesting(previous_); }
  static bool Flushed(const std::string& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    std::lock_guard lock(mutex_);
    return inodes_.count(st.st_ino) != 0;
  }

private:
  static int Record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::lock_guard lock(mutex_);
      inodes_.insert(st.st_ino);
    }
    return ::fsync(fd);
  }
  static inline std::mutex mutex_;
  static inline std::set<ino_t> inodes_;
  TFlushCall previous_;
};

}  // namespace

TEST_F(RunSources, AFolderRePointedDuringTheRunIsTheOneItBeganIn) {
  constexpr int kFiles = 12, kBroken = 5;
  TempDir root;
  fs::create_directory(root.File("first"));
  fs::create_directory(root.File("second"));
  RecordingView view;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = NumberedName("f", i, ".bmp");
    // The first folder's pictures are red, and one of them is no picture at all.
    root.Write("first/" + name, i == kBroken ? std::vector<uint8_t>{'n', 'o'} : SolidBmp(0xFF0000));
    root.Write("second/" + name, SolidBmp(0x0000FF));
    view.entries.push_back(name);
  }
  fs::create_directory_symlink("first", root.File("current"));
  view.folder = root.File("current") + "/";
  bool moved = false;
  view.onPump = [&](RecordingView& v) {
    if (moved || v.progress.empty()) return;
    // As a user re-points the link: a new link renamed over the old one.
    fs::create_directory_symlink("second", root.File("next"));
    fs::rename(root.File("next"), root.File("current"));
    moved = true;
  };

  FolderFlushes flushes;
  EXPECT_EQ(RunBatchConversion(view, 1), 1);

  ASSERT_TRUE(moved);
  EXPECT_TRUE(flushes.Flushed(root.File("first"))) << "the end of the run makes the first folder's names durable";
  EXPECT_FALSE(flushes.Flushed(root.File("second")));
  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(view.folder, NumberedName("f", kBroken, ".bmp")),
                                                "批量转换结束！"}));
  for (int i = 0; i < kFiles; ++i) {
    const std::string output = NumberedName("f", i, ".JPG");
    EXPECT_FALSE(root.Exists("second/" + output)) << output;
    if (i == kBroken) continue;
    EXPECT_GT(FirstPixel(root.Read("first/" + output)) >> 16, 0xF0u) << output << " holds the red picture";
  }
  EXPECT_EQ(Names(root.File("second")).size(), static_cast<size_t>(kFiles));
}

namespace {

// Tells whether anything opened the watched files: inotify sees every open.
class OpenWatch {
public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  bool Add(const std::string& path) { return ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0; }
  bool AnyOpened() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

private:
  int fd_;
};

}  // namespace

TEST_F(RunSources, WhatIsNoRegularFileIsRefusedWithoutBeingOpened) {
  TempDir dir, devices;
  dir.Write("a.bmp", SolidBmp(0x00FF00));
  // A named pipe: opening it would wake a writer waiting on its other end.
  ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0666), 0);
  // A device behind a link of a picture's name: opening one can act on it.
  // Our own node of the null device where we may make one, so nothing but
  // the run can open it.
  std::string device = devices.File("null");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  fs::create_symlink(device, dir.File("x.bmp"));
  OpenWatch watch;
  ASSERT_TRUE(watch.Add(dir.File("pipe.bmp")));
  if (device != "/dev/null") {
    ASSERT_TRUE(watch.Add(device));
  }
  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"a.bmp", "pipe.bmp", "x.bmp"};

  EXPECT_EQ(RunBatchConversion(view), 2);

  EXPECT_EQ(view.log, (std::vector<std::string>{"开始转换!", Failure(dir.Path(), "pipe.bmp"),
                                                Failure(dir.Path(), "x.bmp"), "批量转换结束！"}));
  EXPECT_EQ(view.progress.back(), "3/3");
  EXPECT_FALSE(watch.AnyOpened()) << "the run opened what it refuses";
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.bmp", "a.JPG", "pipe.bmp", "x.bmp"}));
}

namespace {

// A folder "closed" that its user may enter but not write, holding photo.bmp
// and an old photo.JPG that anybody may write.
class ClosedFolder : public RunSources {
protected:
  void SetUp() override {
    RunSources::SetUp();
    fs::permissions(dir.Path(), fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir.File("closed"), fs::perms(0755), ignored);
    RunSources::TearDown();
  }
  void Fill() {
    fs::create_directory(dir.File("closed"));
    dir.Write("closed/photo.bmp", NoiseBmp(200, 150, 5));
    dir.Write("closed/photo.JPG", kOldJpeg);
    fs::permissions(dir.File("closed/photo.JPG"), fs::perms(0666));
    fs::permissions(dir.File("closed"), fs::perms(0555));
  }
  // Runs over the closed folder as a user who may not override permissions;
  // the number of failed files, or 90 and up when the child itself failed.
  int RunUnprivilegedOverClosedFolder(rlim_t fileSizeCap = RLIM_INFINITY) {
    return RunUnprivileged([&] {
      if (fileSizeCap != RLIM_INFINITY) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{fileSizeCap, fileSizeCap};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 92;
      }
      RecordingView view;
      view.folder = dir.File("closed") + "/";
      view.entries = {"photo.bmp"};
      return RunBatchConversion(view, 1);
    });
  }
  TempDir dir;
};

}  // namespace

TEST_F(ClosedFolder, AWritableOutputIsReplacedInPlace) {
  Fill();
  EXPECT_EQ(RunUnprivilegedOverClosedFolder(), 0);
  EXPECT_EQ(ReadWrittenJpeg(dir.Read("closed/photo.JPG")).Width, 200);
  EXPECT_EQ(Names(dir.File("closed")), (std::set<std::string>{"photo.bmp", "photo.JPG"}));
}

TEST_F(ClosedFolder, NoRoomForTheNewOutputKeepsTheOldOneByteForByte) {
  // A small file system of its own where the test may mount one (as root),
  // filled to leave less room than the picture needs; elsewhere a cap on the
  // size of the files the run may write.
  const bool mounted = ::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=600k,mode=0755") == 0;
  struct Unmount {
    bool mounted;
    std::string path;
    ~Unmount() {
      if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{mounted, dir.Path()};
  Fill();
  rlim_t cap = 4096;
  if (mounted) {
    struct statvfs fsInfo;
    ASSERT_EQ(::statvfs(dir.Path().c_str(), &fsInfo), 0);
    const size_t room = 8192;  // far less than the picture needs
    const size_t free = static_cast<size_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    ASSERT_GT(free, room);
    dir.Write("filler", std::vector<uint8_t>(free - room, 0x55));
    cap = RLIM_INFINITY;
  }
  EXPECT_EQ(RunUnprivilegedOverClosedFolder(cap), 1);
  EXPECT_EQ(dir.Read("closed/photo.JPG"), kOldJpeg);
  EXPECT_EQ(Names(dir.File("closed")), (std::set<std::string>{"photo.bmp", "photo.JPG"}));
}
