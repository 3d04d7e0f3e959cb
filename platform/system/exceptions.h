#pragma once
// The exception classes of the class library. Messages are kept byte for byte,
// since callers and tests compare them.
#include <exception>
#include <string>

namespace picvert {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

private:
  std::string message_;
};

// Silent: a cancel that callers swallow rather than report.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory() : Exception("Out of memory") {}
  using Exception::Exception;
};

class EOutOfResources : public EOutOfMemory {
public:
  // Takes the system text for the code untrimmed; "Out of system resources" when there is none.
  explicit EOutOfResources(int osCode = 0);
};

class EConvertError : public Exception {
public:
  // "Cannot assign a %s to a %s"
  EConvertError(const std::string& sourceClass, const std::string& targetClass);
};

class EOSError : public Exception {
public:
  // "System Error.  Code: %d.\r\n%s"
  explicit EOSError(int code);
  int ErrorCode() const noexcept { return code_; }

private:
  int code_;
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
};

class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
public:
  EReadError() : EFilerError("Stream read error") {}
};

class EWriteError : public EFilerError {
public:
  EWriteError() : EFilerError("Stream write error") {}
};

class EFOpenError : public EStreamError {
public:
  // "Cannot open file \"%s\". %s" with the absolute path and the OS text.
  EFOpenError(const std::string& path, int osCode);
};

class EFCreateError : public EStreamError {
public:
  // "Cannot create file \"%s\". %s" with the absolute path and the OS text.
  EFCreateError(const std::string& path, int osCode);
};

class EInvalidGraphic : public Exception {
public:
  using Exception::Exception;
};

class EInvalidGraphicOperation : public Exception {
public:
  using Exception::Exception;
};

class EJPEG : public EInvalidGraphic {
public:
  // "JPEG error #%d"
  explicit EJPEG(int code);
  int Code() const noexcept { return code_; }

private:
  int code_;
};

// Message texts shared by several raisers.
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* SScanLine = "Scan line index out of range";
inline constexpr const char* SChangeJPGSize = "Cannot change the size of a JPEG image";
inline constexpr const char* SMemoryStreamError = "Out of memory while expanding memory stream";

}  // namespace picvert
