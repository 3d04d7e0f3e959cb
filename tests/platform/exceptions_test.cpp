/*
 * Checks the exception types' exact message texts and the codes they carry, that file errors name
 * an absolute, normalised path followed by the system's error text, which base classes catch which
 * exceptions, and that SysErrorMessage trims its text.
 */
#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/sysutils.h"

using namespace picvert;

TEST(Exceptions, MessagesAreExact) {
  EXPECT_STREQ(EReadError().what(), "Stream read error");
  EXPECT_STREQ(EWriteError().what(), "Stream write error");
  EXPECT_STREQ(EJPEG(41).what(), "JPEG error #41");
  EXPECT_EQ(EJPEG(41).Code(), 41);
  EXPECT_STREQ(EConvertError("nil", "TJPEGImage").what(), "Cannot assign a nil to a TJPEGImage");
  // An OS error's message is "System Error.  Code: N." with two spaces, then CRLF, then the
  // system's text for that code.
  EXPECT_EQ(EOSError(ENOMEM).Message(), "System Error.  Code: 12.\r\nCannot allocate memory");
  EXPECT_EQ(EOSError(ENOMEM).ErrorCode(), ENOMEM);
  EXPECT_STREQ(EOutOfResources(0).what(), "Out of system resources");
}

TEST(Exceptions, FileMessagesNameTheAbsolutePath) {
  // The doubled slash collapses, so "/a//b.bmp" is named "/a/b.bmp" in the message.
  EXPECT_EQ(EFOpenError("/a//b.bmp", ENOENT).Message(),
            "Cannot open file \"/a/b.bmp\". No such file or directory");
  std::string relative = EFCreateError("x.jpg", EACCES).Message();
  // A relative name is expanded with ExpandFileName, which yields a path starting at the root.
  EXPECT_EQ(relative, "Cannot create file \"" + ExpandFileName("x.jpg") + "\". Permission denied");
  EXPECT_EQ(ExpandFileName("x.jpg")[0], '/');
}

TEST(Exceptions, ClassTree) {
  const EJPEG jpeg(1);
  EXPECT_TRUE(dynamic_cast<const EInvalidGraphic*>(static_cast<const Exception*>(&jpeg)));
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
  for (int code : {1, 2, 12, 13, 28}) {
    std::string s = SysErrorMessage(code);
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back(), '.');
    EXPECT_NE(s.back(), ' ');
    EXPECT_LE(s.size(), 255u);
  }
  EXPECT_EQ(SysErrorMessage(0), "");
}
