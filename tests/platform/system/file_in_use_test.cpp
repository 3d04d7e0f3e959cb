// Reading a file that another process writes, with real second processes: a
// writer that holds the file open, one that comes during the read, and one
// that appends where no lease keeps it out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using namespace picvert::testing;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kContent = {'B', 'M', 'a', 'b', 'c'};

}  // namespace

TEST(FileInUse, AFileAnotherProcessHoldsOpenForWritingIsRefused) {
  TempDir dir;
  dir.Write("copy.bmp", kContent);
  {
    WriterProcess copying(dir.File("copy.bmp"));
    ASSERT_TRUE(copying.Opened());
    try {
      TFileStream file(dir.File("copy.bmp"), TFileMode::fmOpenReadShareDenyWrite);
      ADD_FAILURE() << "read while another process writes it";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot open file \"" + dir.File("copy.bmp") + "\". Resource temporarily unavailable");
    }
  }
  TFileStream file(dir.File("copy.bmp"), TFileMode::fmOpenReadShareDenyWrite);
  EXPECT_EQ(file.Size(), static_cast<int64_t>(kContent.size()));
}

TEST(FileInUse, AWriterThatComesDuringTheReadWaitsForItsEnd) {
  TempDir dir;
  dir.Write("a.bmp", kContent);
  const std::string path = dir.File("a.bmp");
  pid_t writer = -1;
  {
    TFileStream reader(path, TFileMode::fmOpenReadShareDenyWrite);
    writer = ::fork();
    if (writer == 0) {
      // The copy of the reader's descriptor would keep the lease alive.
      ::close(reader.Handle());
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);  // waits for the reader
      ::_exit(fd >= 0 && ::write(fd, "d", 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    // The writer's open has begun once our lease is being broken; the news of
    // that must not end this process.
    for (int i = 0; i < 20000 && ::fcntl(reader.Handle(), F_GETLEASE) == F_RDLCK; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(::fcntl(reader.Handle(), F_GETLEASE), F_RDLCK) << "the writer never came";
    EXPECT_EQ(dir.Read("a.bmp"), kContent);
    EXPECT_NO_THROW(reader.CheckUnchanged());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.Read("a.bmp").size(), kContent.size() + 1);
}

TEST(FileInUse, WithoutALeaseAFileThatGrowsDuringTheReadIsCaught) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner, whose reader gets no lease";
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms(0755));
  dir.Write("a.bmp", kContent);
  fs::permissions(dir.File("a.bmp"), fs::perms(0666));
  const std::string path = dir.File("a.bmp");
  const int rc = RunUnprivileged([&] {
    TFileStream reader(path, TFileMode::fmOpenReadShareDenyWrite);
    if (::fcntl(reader.Handle(), F_GETLEASE) != F_UNLCK) return 3;
    std::vector<uint8_t> bytes(kContent.size());
    reader.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    reader.CheckUnchanged();  // nothing moved yet
    if (AppendFromAnotherProcess(path, "more") != 0) return 4;
    try {
      reader.CheckUnchanged();
      return 5;
    } catch (const EFilerError& e) {
      return std::string(e.what()) == "The file \"" + path + "\" changed while it was read" ? 0 : 6;
    }
  });
  EXPECT_EQ(rc, 0);
}
