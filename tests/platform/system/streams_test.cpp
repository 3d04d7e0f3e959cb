/*
 * Checks the memory and file streams: Read returns the byte count it delivered while ReadBuffer
 * and CopyFrom demand the full count, memory that can't grow raises EStreamError, and opening a
 * file raises EFOpenError or EFCreateError with the absolute path in the message. The file tests
 * also cover the conflicts between share modes, whether a file is truncated or kept, and the split
 * large read that runs on a thread lent through LendHelpersFrom.
 */
#include "platform/system/streams.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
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
  // Only 2 of the 8 requested bytes lie past position 4, so Read returns 2 and doesn't raise.
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  s.SetPosition(4);
  // ReadBuffer needs all 3 bytes, but only 2 are left, so it raises EReadError.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.ReadBuffer(buf, 0);  // a request for nothing never raises
}

TEST(MemoryStream, FailureToGrowRaisesStreamError) {
  // With a 64 KiB cap, a 128 KiB write can't grow the buffer.
  TMemoryStream::SetCapacityLimitForTesting(1 << 16);
  TMemoryStream s;
  std::vector<char> big(1 << 17);
  try {
    s.Write(big.data(), static_cast<int64_t>(big.size()));
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
  }
  // The cap is set through a static call, so it is put back to 0 before the test ends.
  TMemoryStream::SetCapacityLimitForTesting(0);
}

TEST(MemoryStream, CopyFromIsExact) {
  TMemoryStream a, b;
  a.WriteBuffer("hello", 5);
  a.SetPosition(1);
  // The copy starts at the source's current position, 1, which gives "ell" and leaves a at
  // position 4.
  b.CopyFrom(a, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Memory()), 3), "ell");
  // Only 1 byte is left after position 4, so asking for 5 raises EReadError.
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
  // The expected text comes from SysErrorMessage itself, so the check doesn't depend on how the
  // system words EWOULDBLOCK.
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
    // Created is false when an existing file was opened; its 3 bytes are kept.
    EXPECT_FALSE(s.Created());
    EXPECT_EQ(s.Size(), 3);
  }
  {
    // fmCreate truncates the existing file to 0 bytes.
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
    // The folders are not made, and the message carries the absolute path.
    EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.File("no/such/x.jpg") + "\". No such file or directory");
  }
}

// Large reads into fresh memory go in two halves at once when a thread is
// lent for the second; they must still deliver what a read in order does:
// the bytes, the count up to the end, the position. Without a thread to be
// had, the read goes in order.
TEST(FileStream, LargeReadsDeliverWhatAReadInOrderDoes) {
  TempDir dir;
  // The file is 20 MiB. The linear congruential fill makes each byte depend on its place, so any
  // misplaced or missing byte shows up in the std::equal check.
  const int64_t size = 20 << 20;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t state = 7;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  dir.Write("big.bmp", bytes);
  const struct {
    const char* name;
    int64_t from, count, delivered;
  } cases[] = {
      {"inside the file", 1000, 16 << 20, 16 << 20},
      {"up to the end, which falls in the second half", 1000, size, size - 1000},
      {"up to the end, which falls in the first half", size - (5 << 20), 16 << 20, 5 << 20},
  };
  for (const bool threadToLend : {true, false}) {
    for (const bool fresh : {true, false}) {
      for (const auto& c : cases) {
        const std::string name = std::string(c.name) + (fresh ? ", into fresh memory" : ", into memory in use") +
                                 (threadToLend ? "" : ", no thread to lend");
        const auto length = static_cast<size_t>(c.count);
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* got = static_cast<uint8_t*>(mapped);
        if (!fresh) std::memset(got, 0xEE, length);
        TFileStream s(dir.File("big.bmp"), TFileMode::fmOpenReadShareDenyWrite);
        int lent = 0;
        // The lender either starts the work on its own thread and returns a function that joins
        // it, or returns an empty function, which means no thread is to be had.
        s.LendHelpersFrom([&](std::function<void()> work) -> std::function<void()> {
          if (!threadToLend) return {};
          ++lent;
          auto thread = std::make_shared<std::jthread>(std::move(work));
          return [thread] { thread->join(); };
        });
        s.SetPosition(c.from);
        EXPECT_EQ(s.Read(got, c.count), c.delivered) << name;
        EXPECT_EQ(s.Position(), c.from + c.delivered) << name;
        EXPECT_TRUE(std::equal(got, got + c.delivered, bytes.begin() + c.from)) << name;
        // A thread is lent only when one is offered and the target memory is fresh; in every other
        // case the read runs in order and lent stays 0.
        EXPECT_EQ(lent, threadToLend && fresh ? 1 : 0) << name;
        ::munmap(mapped, length);
      }
    }
  }
}
