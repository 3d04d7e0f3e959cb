// Loading from files: opening, sharing, and closing again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/bitmap.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "tests/graphics/bmp_test_support.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

// Each call builds the same 3 x 2, 4-bit spec with a full 16-entry table, so a file written from
// one call can be checked against ExpectedColors of another.
BmpSpec Small() {
  BmpSpec s;
  s.width = 3;
  s.height = 2;
  s.bitCount = 4;
  s.colors = DistinctColors(16);
  s.pixels = IndexPattern(3, 2, 16);
  return s;
}

// Runs in another working folder and comes back.
class InFolder {
public:
  // previous_ is taken in the initialiser, before the folder changes, and the destructor puts it
  // back, so a failing expectation cannot leave later tests in the temporary folder.
  explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

private:
  std::filesystem::path previous_;
};

}  // namespace

TEST(BmpFiles, LoadsAFileAndClosesIt) {
  TempDir dir;
  dir.Write("a.bmp", WriteBmp(Small()));
  TBitmap bitmap;
  // If loading by path left the file open, the exclusive open below would raise and the test would
  // fail.
  bitmap.LoadFromBmpFile(dir.File("a.bmp"));
  EXPECT_EQ(PictureOf(bitmap), ExpectedColors(Small()));
  // Closed again: an exclusive opener gets it.
  EXPECT_NO_THROW(TFileStream(dir.File("a.bmp"), TFileMode::fmOpenOrCreateExclusive));
}

TEST(BmpFiles, AFailedReadClosesTheFileToo) {
  TempDir dir;
  auto bad = WriteBmp(Small());
  // Any planes value but one makes the reader raise, so the exclusive open below checks that the
  // failing path closes the file as well.
  bad[26] = 2;  // planes
  dir.Write("bad.bmp", bad);
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromBmpFile(dir.File("bad.bmp")), EInvalidGraphic);
  EXPECT_NO_THROW(TFileStream(dir.File("bad.bmp"), TFileMode::fmOpenOrCreateExclusive));
}

TEST(BmpFiles, MissingFileNamesTheAbsolutePath) {
  TempDir dir;
  // The load is given a bare name, and the message must show the canonical absolute path it
  // resolved to in this folder.
  InFolder here(dir.Path());
  TBitmap bitmap;
  try {
    bitmap.LoadFromBmpFile("missing.bmp");
    FAIL() << "nothing raised";
  } catch (const EFOpenError& e) {
    const std::string absolute = (std::filesystem::canonical(dir.Path()) / "missing.bmp").string();
    EXPECT_EQ(e.Message(), "Cannot open file \"" + absolute + "\". No such file or directory");
  }
  // A failed open leaves no picture behind.
  EXPECT_TRUE(bitmap.Empty());
}

TEST(BmpFiles, AFileHeldByAnExclusiveOpenerCannotBeRead) {
  TempDir dir;
  dir.Write("held.bmp", WriteBmp(Small()));
  // holder keeps its exclusive open until the test ends; only the message's start up to the reason
  // is compared.
  TFileStream holder(dir.File("held.bmp"), TFileMode::fmOpenOrCreateExclusive);
  TBitmap bitmap;
  try {
    bitmap.LoadFromBmpFile(dir.File("held.bmp"));
    FAIL() << "nothing raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + dir.File("held.bmp") + "\". ", 0), 0u) << e.Message();
  }
  EXPECT_TRUE(bitmap.Empty());
}
