/*
 * Checks the exact text and codes that the exception classes carry, how the file errors expand
 * their path with ExpandFileName, the catch relations between the exception classes, and the
 * trimming done by SysErrorMessage. Each expected string is compared whole, so any change in
 * wording, spacing or line break fails a test.
 */
#include "platform/system/exceptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/system/sysutils.h"
#include "tests/support/temp_dir.h"

using namespace picvert;

TEST(Exceptions, MessagesAreExact) {
  EXPECT_STREQ(EReadError().what(), "Stream read error");
  EXPECT_STREQ(EWriteError().what(), "Stream write error");
  EXPECT_STREQ(EJPEG(41).what(), "JPEG error #41");
  EXPECT_EQ(EJPEG(41).Code(), 41);
  EXPECT_STREQ(EConvertError("nil", "TJPEGImage").what(), "Cannot assign a nil to a TJPEGImage");
  // The OS error text puts the number and the system's message on two lines joined by CRLF, with
  // two spaces after the first stop.
  EXPECT_EQ(EOSError(ENOMEM).Message(), "System Error.  Code: 12.\r\nCannot allocate memory");
  EXPECT_EQ(EOSError(ENOMEM).ErrorCode(), ENOMEM);
  EXPECT_STREQ(EOutOfResources(0).what(), "Out of system resources");
}

TEST(Exceptions, FileMessagesNameTheAbsolutePath) {
  // The doubled slash is collapsed before the path goes into the message.
  EXPECT_EQ(EFOpenError("/a//b.bmp", ENOENT).Message(),
            "Cannot open file \"/a/b.bmp\". No such file or directory");
  std::string relative = EFCreateError("x.jpg", EACCES).Message();
  EXPECT_EQ(relative, "Cannot create file \"" + (std::filesystem::current_path() / "x.jpg").string() +
                          "\". Permission denied");
  // A relative name is made absolute against the current folder, so the result starts at the root.
  EXPECT_EQ(ExpandFileName("x.jpg")[0], '/');
  EXPECT_EQ(EFOpenError("/data/photos/./x/../b.bmp", ENOENT).Message(),
            "Cannot open file \"/data/photos/b.bmp\". No such file or directory");
}

// Each case resolves "." and ".." by text alone: ".." above the root stays at "/", a trailing
// slash is kept, and names that only contain dots, such as "..b", are left as they are.
TEST(Exceptions, ExpandFileNameResolvesDotsByTheText) {
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"/data/photos/./x/../b.bmp", "/data/photos/b.bmp"},
      {"/a/b/../../../c.jpg", "/c.jpg"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a//b/", "/a/b/"},
      {"/..", "/"},
      {"/", "/"},
      {"/a/..b/c..", "/a/..b/c.."},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.path), c.expanded) << c.path;

  // A relative path lands beneath the current folder, its dots resolved too.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // When the current folder is the root, the prefix is dropped so the result is "/y.bmp" and not
  // "//y.bmp".
  EXPECT_EQ(ExpandFileName("./x/../y.bmp"), (here == "/" ? "" : here) + "/y.bmp");
}

TEST(Exceptions, ExpandFileNameKeepsSymbolicLinks) {
  picvert::testing::TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  std::filesystem::create_directory(dir.File("real/sub"));
  std::filesystem::create_directory_symlink(dir.File("real/sub"), dir.File("link"));
  // Through the link, ".." would be "real" on disk; the text says the folder itself.
  EXPECT_EQ(ExpandFileName(dir.File("link") + "/../x.bmp"), dir.File("x.bmp"));
  EXPECT_EQ(ExpandFileName(dir.File("link") + "/./x.bmp"), dir.File("link") + "/x.bmp");
}

TEST(Exceptions, ClassTree) {
  const EJPEG jpeg(1);
  // An EJPEG seen through the Exception base must cast to EInvalidGraphic.
  EXPECT_TRUE(dynamic_cast<const EInvalidGraphic*>(static_cast<const Exception*>(&jpeg)));
  // Each throw must be caught by the named base class; if it isn't, the exception escapes and the
  // test fails.
  try {
    throw EReadError();
  } catch (const EStreamError&) {
  }
  try {
    throw EFOpenError("x", ENOENT);
  } catch (const EStreamError&) {
  }
  try {
    throw EOutOfResources(0);
  } catch (const EOutOfMemory&) {
  }
}

TEST(SysErrorMessage, TrimsTrailingStopsAndSpaces) {
  // The codes are the common errno values; every message must be non-empty, end in neither a stop
  // nor a space, and fit in 255 characters.
  for (int code : {1, 2, 12, 13, 28}) {
    std::string s = SysErrorMessage(code);
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back(), '.');
    EXPECT_NE(s.back(), ' ');
    EXPECT_LE(s.size(), 255u);
  }
  // Code 0 yields an empty message.
  EXPECT_EQ(SysErrorMessage(0), "");
}
