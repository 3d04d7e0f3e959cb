#include "platform/system/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system/exceptions.h"
#include "platform/system/sysutils.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::TempDir;

TEST(MemoryStream, ReadReturnsCountDeliveredAndReadBufferIsExact) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  s.SetPosition(4);
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.ReadBuffer(buf, 0);  // a request for nothing never raises
}

TEST(MemoryStream, FailureToGrowRaisesStreamError) {
  TMemoryStream::SetCapacityLimitForTesting(1 << 16);
  TMemoryStream s;
  std::vector<char> big(1 << 17);
  try {
    s.Write(big.data(), static_cast<int64_t>(big.size()));
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
  }
  TMemoryStream::SetCapacityLimitForTesting(0);
}

TEST(MemoryStream, CopyFromIsExact) {
  TMemoryStream a, b;
  a.WriteBuffer("hello", 5);
  a.SetPosition(1);
  b.CopyFrom(a, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Memory()), 3), "ell");
  EXPECT_THROW(b.CopyFrom(a, 5), EReadError);
}

TEST(FileStream, MissingFileRaisesOpenErrorWithAbsolutePath) {
  TempDir dir;
  try {
    TFileStream s(dir.File("nothing.bmp"), TFileMode::fmOpenReadShareDenyWrite);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.File("nothing.bmp") + "\". No such file or directory");
  }
}

TEST(FileStream, ShareModesConflict) {
  TempDir dir;
  dir.Write("a.bmp", {1, 2, 3});
  const std::string busy = SysErrorMessage(EWOULDBLOCK);
  {
    // A writer holding the file keeps readers out.
    TFileStream writer(dir.File("a.bmp"), TFileMode::fmOpenOrCreateExclusive);
    try {
      TFileStream reader(dir.File("a.bmp"), TFileMode::fmOpenReadShareDenyWrite);
      FAIL();
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find(busy), std::string::npos) << e.Message();
    }
  }
  {
    // Readers share; a creator is refused while they hold it.
    TFileStream r1(dir.File("a.bmp"), TFileMode::fmOpenReadShareDenyWrite);
    TFileStream r2(dir.File("a.bmp"), TFileMode::fmOpenReadShareDenyWrite);
    EXPECT_THROW(TFileStream(dir.File("a.bmp"), TFileMode::fmCreate), EFCreateError);
  }
  // The refused create destroyed nothing.
  EXPECT_EQ(dir.Read("a.bmp"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FileStream, CreateEmptiesButOpenOrCreateKeeps) {
  TempDir dir;
  dir.Write("a.jpg", {1, 2, 3});
  {
    TFileStream s(dir.File("a.jpg"), TFileMode::fmOpenOrCreateExclusive);
    EXPECT_FALSE(s.Created());
    EXPECT_EQ(s.Size(), 3);
  }
  {
    TFileStream s(dir.File("a.jpg"), TFileMode::fmCreate);
    EXPECT_EQ(s.Size(), 0);
  }
  TFileStream fresh(dir.File("new.jpg"), TFileMode::fmOpenOrCreateExclusive);
  EXPECT_TRUE(fresh.Created());
}

TEST(FileStream, CreateInMissingFolderFails) {
  TempDir dir;
  try {
    TFileStream s(dir.Path() + "no/such/x.jpg", TFileMode::fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.File("no/such/x.jpg") + "\". No such file or directory");
  }
}
