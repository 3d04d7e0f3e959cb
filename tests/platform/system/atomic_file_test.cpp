/*
 * Tests TAtomicFileStream for both kinds of temporary file, nameless and named. Written bytes stay
 * out of the output until Commit, are flushed before the new file takes the name, and vanish
 * without a trace if no commit comes. FlushRecord hooks the flush call to see what was flushed and
 * what the name held at that moment. Further tests cover in-place rewriting where the folder
 * cannot be written, refusal of targets that are not plain files, TFolderHandle keeping the folder
 * it opened, and the sweep of stale temporary files.
 */
#include "platform/system/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/system/exceptions.h"
#include "platform/system/folder_handle.h"
#include "platform/system/sysutils.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace picvert {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunUnprivileged;
using testing::TempDir;

// The zero byte makes the contents compare as bytes rather than strings.
const std::vector<uint8_t> kOld = {'o', 'l', 'd', 0, 1, 2};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};

// Lists hidden names too, so a leftover temporary file shows up.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}
std::set<std::string> Names(const TempDir& dir) { return Names(dir.Path()); }

// The whole save: write, then commit.
void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  TAtomicFileStream file(path);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.Commit();
}

// Records every flush while it lives: the bytes of the file flushed (empty
// for a folder, with its inode), and what the watched name held at that moment.
class FlushRecord {
public:
  struct Flush {
    std::vector<uint8_t> Flushed, UnderName;
    ino_t Inode = 0;
  };
  // Record is a plain function with no context, so it uses static state. The constructor resets
  // that state, so two records alive at once would share one list.
  explicit FlushRecord(std::string watched = {}) {
    watched_ = std::move(watched);
    flushes_.clear();
    // The previous hook is kept so the destructor can put it back.
    previous_ = SetFlushCallForTesting(&Record);
  }
  ~FlushRecord() { SetFlushCallForTesting(previous_); }
  const std::vector<Flush>& Flushes() const { return flushes_; }

private:
  static int Record(int fd) {
    Flush flush;
    struct stat st;
    // A failed fstat is reported as the flush's result.
    if (::fstat(fd, &st) != 0) return -1;
    flush.Inode = st.st_ino;
    // Read through a descriptor of our own: the flushed one may be open for writing only.
    if (S_ISREG(st.st_mode)) flush.Flushed = ReadFileBytes("/proc/self/fd/" + std::to_string(fd));
    // Read at the moment of the flush: old bytes under the name mean the flush came before the
    // rename.
    if (!watched_.empty()) flush.UnderName = ReadFileBytes(watched_);
    flushes_.push_back(std::move(flush));
    // The real fsync still runs, so recording changes nothing else.
    return ::fsync(fd);
  }
  static inline std::string watched_;
  static inline std::vector<Flush> flushes_;
  TFlushCall previous_;
};

ino_t InodeOf(const std::string& path) {
  // Zero-initialised, so a failed stat yields inode 0.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Both ways to a temporary file: nameless where the file system allows it, a
// hidden name elsewhere.
class AtomicFile : public ::testing::TestWithParam<bool> {
protected:
  // true selects named temporary files. The setting is global, so TearDown restores it.
  void SetUp() override { TAtomicFileStream::UseNamedTemporaryFilesForTesting(GetParam()); }
  void TearDown() override { TAtomicFileStream::UseNamedTemporaryFilesForTesting(false); }
  TempDir dir;
};

TEST_P(AtomicFile, OutputNameHoldsTheOldFileUntilCommit) {
  dir.Write("out.jpg", kOld);
  {
    TAtomicFileStream file(dir.File("out.jpg"));
    // true because out.jpg already exists.
    EXPECT_TRUE(file.Replaces());
    file.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size()));
    EXPECT_EQ(dir.Read("out.jpg"), kOld);
    file.Commit();
  }
  EXPECT_EQ(dir.Read("out.jpg"), kNew);
  // No temporary file is left beside the output.
  EXPECT_EQ(Names(dir), std::set<std::string>{"out.jpg"});
}

TEST_P(AtomicFile, AReplacementReachesTheDiskBeforeItTakesTheName) {
  dir.Write("out.jpg", kOld);
  FlushRecord record(dir.File("out.jpg"));
  Save(dir.File("out.jpg"), kNew);
  ASSERT_EQ(record.Flushes().size(), 1u);
  EXPECT_EQ(record.Flushes()[0].Flushed, kNew);
  // The name still held the old bytes when the new ones were flushed, so the flush came first.
  EXPECT_EQ(record.Flushes()[0].UnderName, kOld) << "flushed only after the rename";
  EXPECT_EQ(dir.Read("out.jpg"), kNew);
}

TEST_P(AtomicFile, AStreamNeverCommittedLeavesNothingBehind) {
  dir.Write("old.jpg", kOld);
  // Both an existing and a new output are closed without Commit.
  for (const char* name : {"old.jpg", "new.jpg"}) {
    TAtomicFileStream file(dir.File(name));
    file.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size()));
  }
  EXPECT_EQ(dir.Read("old.jpg"), kOld);
  EXPECT_EQ(Names(dir), std::set<std::string>{"old.jpg"});
}

TEST_P(AtomicFile, ReplacementKeepsThePermissionBitsAndANewFileTakesTheUmask) {
  dir.Write("shared.jpg", kOld);
  fs::permissions(dir.File("shared.jpg"), fs::perms(0640));
  Save(dir.File("shared.jpg"), kNew);
  Save(dir.File("fresh.jpg"), kNew);
  struct stat st;
  ASSERT_EQ(::stat(dir.File("shared.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // umask can only be read by setting it, so the old mask is restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.File("fresh.jpg").c_str(), &st), 0);
  // A new file gets 0666 minus the umask: with umask 022, that is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_P(AtomicFile, ASymbolicLinkIsReplacedItselfNeverItsTarget) {
  dir.Write("target.jpg", kOld);
  fs::create_symlink(dir.File("target.jpg"), dir.File("link.jpg"));
  fs::create_symlink(dir.File("nowhere.jpg"), dir.File("dangling.jpg"));
  Save(dir.File("link.jpg"), kNew);
  Save(dir.File("dangling.jpg"), kNew);
  EXPECT_EQ(dir.Read("target.jpg"), kOld);
  // The link itself becomes a plain file holding the new bytes.
  EXPECT_FALSE(fs::is_symlink(dir.File("link.jpg")));
  EXPECT_EQ(dir.Read("link.jpg"), kNew);
  EXPECT_EQ(dir.Read("dangling.jpg"), kNew);
  // A dangling link is replaced, and its target is never created.
  EXPECT_FALSE(dir.Exists("nowhere.jpg"));
}

TEST_P(AtomicFile, WhatNoPictureMayReplaceIsRefusedWithTheCreateError) {
  fs::create_directory(dir.File("folder.jpg"));
  ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0666), 0);
  dir.Write("locked.jpg", kOld);
  // The locked.jpg case expects the EWOULDBLOCK message while this shared lock is held.
  const int holder = ::open(dir.File("locked.jpg").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  struct Case {
    std::string name, reason;
  };
  // Each reason is the system's error text that follows the quoted path.
  for (const Case& c : {Case{"folder.jpg", "Is a directory"}, Case{"pipe.jpg", "Invalid argument"},
                        Case{"locked.jpg", "Resource temporarily unavailable"},
                        Case{"missing/x.jpg", "No such file or directory"}}) {
    try {
      TAtomicFileStream file(dir.File(c.name));
      ADD_FAILURE() << c.name << " was taken";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir.File(c.name) + "\". " + c.reason);
    }
  }
  ::close(holder);
  EXPECT_EQ(dir.Read("locked.jpg"), kOld);
  EXPECT_TRUE(fs::is_fifo(dir.File("pipe.jpg")));
  // No temporary file is left after any refusal.
  EXPECT_EQ(Names(dir), (std::set<std::string>{"folder.jpg", "pipe.jpg", "locked.jpg"}));
}

TEST_P(AtomicFile, WhatTheUserMayNotWriteFailsAndStaysByteForByte) {
  // The folder is open to all, so the unprivileged child can reach it.
  fs::permissions(dir.Path(), fs::perms(0777));
  fs::create_directory(dir.File("closed"));
  dir.Write("readonly.jpg", kOld);
  dir.Write("closed/readonly.jpg", kOld);
  fs::permissions(dir.File("readonly.jpg"), fs::perms(0444));
  fs::permissions(dir.File("closed/readonly.jpg"), fs::perms(0444));
  // Read and execute only, so no new name can be made in the folder.
  fs::permissions(dir.File("closed"), fs::perms(0555));
  for (const std::string name : {"readonly.jpg", "closed/readonly.jpg", "closed/new.jpg"}) {
    // Permission bits do not stop a privileged user, hence the unprivileged run. The lambda
    // returns 1 for the expected refusal, 0 if the save went through and 2 for any other message.
    const int rc = RunUnprivileged([&] {
      try {
        Save(dir.File(name), kNew);
        return 0;
      } catch (const EFCreateError& e) {
        return std::string(e.what()) == "Cannot create file \"" + dir.File(name) + "\". Permission denied" ? 1 : 2;
      }
    });
    EXPECT_EQ(rc, 1) << name;
  }
  EXPECT_EQ(dir.Read("readonly.jpg"), kOld);
  EXPECT_EQ(dir.Read("closed/readonly.jpg"), kOld);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"readonly.jpg", "closed"}));
  fs::permissions(dir.File("closed"), fs::perms(0755));
  EXPECT_EQ(Names(dir.File("closed")), std::set<std::string>{"readonly.jpg"});
}

// A folder the user may not write, with an output in it they may.
class ClosedFolder : public AtomicFile {
protected:
  // Only out.jpg is writable, and neither folder accepts new names, so a save can only rewrite the
  // file in place.
  void SetUp() override {
    AtomicFile::SetUp();
    fs::permissions(dir.Path(), fs::perms(0755));
    fs::create_directory(dir.File("closed"));
    dir.Write("closed/out.jpg", kOld);
    fs::permissions(dir.File("closed/out.jpg"), fs::perms(0666));
    fs::permissions(dir.File("closed"), fs::perms(0555));
  }
  void TearDown() override {
    // Write permission is restored before the base TearDown.
    fs::permissions(dir.File("closed"), fs::perms(0755));
    AtomicFile::TearDown();
  }
};

TEST_P(ClosedFolder, AWritableOutputIsRewrittenInPlace) {
  const std::vector<uint8_t> longer(5000, 'L'), shorter = {'s'};
  // A longer, then a shorter, then a middle size: the rewrite must both grow the file and cut off
  // its old tail.
  for (const auto* bytes : {&longer, &shorter, &kNew}) {
    const std::vector<uint8_t> before = dir.Read("closed/out.jpg");
    const int rc = RunUnprivileged([&] {
      TAtomicFileStream file(dir.File("closed/out.jpg"));
      // Codes 3, 4 and 5 tell which check failed inside the child.
      if (!file.RewritesInPlace()) return 3;
      file.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
      // Nothing reaches the file before the commit, which flushes it.
      if (ReadFileBytes(dir.File("closed/out.jpg")) != before) return 4;
      // The hook is installed in the child, the process that commits.
      FlushRecord record(dir.File("closed/out.jpg"));
      file.Commit();
      // Exactly one flush, and it holds the new bytes.
      if (record.Flushes().size() != 1 || record.Flushes()[0].Flushed != *bytes) return 5;
      return 0;
    });
    EXPECT_EQ(rc, 0) << bytes->size();
    EXPECT_EQ(dir.Read("closed/out.jpg"), *bytes);
  }
  // No temporary file appeared in either folder.
  EXPECT_EQ(Names(dir), std::set<std::string>{"closed"});
  EXPECT_EQ(Names(dir.File("closed")), std::set<std::string>{"out.jpg"});
}

TEST_P(ClosedFolder, NoRoomForTheNewContentKeepsTheOldFileByteForByte) {
  const std::vector<uint8_t> large(20000, 'N');
  const int rc = RunUnprivileged([&] {
    // Writes past 4 KiB fail as on a full disk; the signal that says so is not wanted.
    std::signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte cap on files in the child; the 20000 bytes exceed it.
    const rlimit cap{4096, 4096};
    // 3 means the cap could not be set.
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 3;
    try {
      Save(dir.File("closed/out.jpg"), large);
      return 0;
    } catch (const EWriteError&) {
      return 1;
    }
  });
  EXPECT_EQ(rc, 1);
  // The failed save left the old bytes in place.
  EXPECT_EQ(dir.Read("closed/out.jpg"), kOld);
}

// The parameter names Named and Nameless appear in the test names.
INSTANTIATE_TEST_SUITE_P(TemporaryFile, AtomicFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Nameless"; });
INSTANTIATE_TEST_SUITE_P(TemporaryFile, ClosedFolder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Nameless"; });

TEST(FolderHandle, EveryFileGoesToTheFolderOpenedWhereverItsPathPointsLater) {
  TempDir root;
  for (const char* folder : {"first", "second"}) {
    fs::create_directory(root.File(folder));
    root.Write(std::string(folder) + "/old.jpg", kOld);
    // Each folder gets a file that looks like a stale temporary, so the sweep through the handle
    // can be seen to reach first only.
    root.Write(std::string(folder) + "/.picvert-1-0-abc.tmp", kOld);
  }
  root.Write("first/source.bmp", {'f', 'i', 'r', 's', 't'});
  root.Write("second/source.bmp", {'s', 'e', 'c', 'o', 'n', 'd'});
  fs::create_directory_symlink("first", root.File("current"));
  // The handle opens current while it points at first; current is then repointed at second.
  const TFolderHandle folder(root.File("current"));
  fs::remove(root.File("current"));
  fs::create_directory_symlink("second", root.File("current"));

  TFileStream source(folder, "source.bmp", TFileMode::fmOpenReadShareDenyWrite);
  EXPECT_EQ(source.Size(), 5);
  // The size is first's 5 bytes, while the name shows the path as it was given.
  EXPECT_EQ(source.FileName(), root.File("current") + "/source.bmp");
  for (const char* name : {"old.jpg", "new.jpg"}) {
    TAtomicFileStream file(folder, name);
    file.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size()));
    file.Commit();
  }
  RemoveStaleTemporaryFiles(folder);
  // No watched name: only the folder's own flush is recorded.
  FlushRecord record;
  folder.Sync();

  EXPECT_EQ(Names(root.File("first")), (std::set<std::string>{"old.jpg", "new.jpg", "source.bmp"}));
  EXPECT_EQ(root.Read("first/old.jpg"), kNew);
  EXPECT_EQ(root.Read("first/new.jpg"), kNew);
  // Second keeps its old bytes and its temporary file.
  EXPECT_EQ(Names(root.File("second")), (std::set<std::string>{"old.jpg", ".picvert-1-0-abc.tmp", "source.bmp"}));
  EXPECT_EQ(root.Read("second/old.jpg"), kOld);
  ASSERT_EQ(record.Flushes().size(), 1u);
  // The flush reached first's inode, not second's.
  EXPECT_EQ(record.Flushes()[0].Inode, InodeOf(root.File("first")));
}

TEST(FolderHandle, AFilePathIsItsFolderAndANameInIt) {
  struct Case {
    std::string path, folder, name, shown;
  };
  // The folder keeps its trailing slash, and a bare name gives an empty folder. A trailing slash
  // gives the name ".", which PathOf shows as the folder alone.
  for (const Case& c : {Case{"a/b.bmp", "a/", "b.bmp", "a/b.bmp"}, Case{"b.bmp", "", "b.bmp", "b.bmp"},
                        Case{"/b.bmp", "/", "b.bmp", "/b.bmp"}, Case{"a//b.bmp", "a//", "b.bmp", "a//b.bmp"},
                        Case{"a/", "a/", ".", "a/"}}) {
    const auto [folder, name] = TFolderHandle::Split(c.path);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(TFolderHandle(folder).PathOf(name), c.shown) << c.path;
  }
  // A folder without a trailing slash gets one in PathOf.
  EXPECT_EQ(TFolderHandle("a").PathOf("b.bmp"), "a/b.bmp");
  // A missing folder gives ENOENT through OpenError.
  EXPECT_EQ(TFolderHandle("missing-folder").OpenError(), ENOENT);
}

TEST(StaleTemporaryFiles, OnlyOursThatNoSaveHoldsAreRemoved) {
  TempDir dir;
  // Named temporary files give the running save a file name the sweep could match.
  TAtomicFileStream::UseNamedTemporaryFilesForTesting(true);
  {
    TAtomicFileStream running(dir.File("busy.jpg"));  // a save still in progress
    dir.Write(".picvert-123-0-abc.tmp", kOld);         // left by a killed run
    dir.Write(".picvert-.tmp", kOld);                   // too short to be ours
    dir.Write("notes.tmp", kOld);
    dir.Write(".picvert-keep.txt", kOld);
    RemoveStaleTemporaryFiles(dir.Path());
    const auto names = Names(dir);
    EXPECT_FALSE(names.count(".picvert-123-0-abc.tmp"));
    // Four stay: the running save's file, .picvert-.tmp, notes.tmp and .picvert-keep.txt, while
    // busy.jpg does not exist yet.
    EXPECT_EQ(names.size(), 4u) << "the running save's file and the foreign ones stay";
    running.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size()));
    // The commit after the sweep works, because the sweep kept this save's temporary file.
    running.Commit();
  }
  TAtomicFileStream::UseNamedTemporaryFilesForTesting(false);
  EXPECT_EQ(dir.Read("busy.jpg"), kNew);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"busy.jpg", ".picvert-.tmp", "notes.tmp", ".picvert-keep.txt"}));
}

}  // namespace
}  // namespace picvert
