/*
 * Builds the message text of each exception from its arguments, adding the system's description
 * where an OS error code is given.
 */
#include "platform/system/exceptions.h"

#include "platform/system/sysutils.h"

namespace picvert {

namespace {
std::string OutOfResourcesText(int code) {
  std::string text = SysErrorMessageRaw(code);
  // An empty system text falls back to a fixed message.
  return text.empty() ? "Out of system resources" : text;
}
}  // namespace

EOutOfResources::EOutOfResources(int osCode) : EOutOfMemory(OutOfResourcesText(osCode)) {}

EConvertError::EConvertError(const std::string& sourceClass, const std::string& targetClass)
    : Exception("Cannot assign a " + sourceClass + " to a " + targetClass) {}

// The code is also stored in code_, not only in the text.
EOSError::EOSError(int code)
    : Exception("System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code)),
      code_(code) {}

// The path goes through ExpandFileName before it is shown.
EFOpenError::EFOpenError(const std::string& path, int osCode)
    : EStreamError("Cannot open file \"" + ExpandFileName(path) + "\". " + SysErrorMessage(osCode)) {}

EFCreateError::EFCreateError(const std::string& path, int osCode)
    : EStreamError("Cannot create file \"" + ExpandFileName(path) + "\". " +
                   SysErrorMessage(osCode)) {}

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}

}  // namespace picvert
