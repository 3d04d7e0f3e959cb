#include "jpeg/error_manager.h"

#include <cstring>

namespace picvert {

namespace {

TJPEGErrorManager& ManagerOf(j_common_ptr cinfo) {
  return *reinterpret_cast<TJPEGErrorManager*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo) { LeaveCodec(cinfo); }

// Warnings and trace messages neither interrupt nor leave a trace.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// No message texts exist here; an empty string keeps a reader of the buffer safe.
void FormatMessageText(j_common_ptr, char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

}  // namespace

jpeg_error_mgr* InitErrorManager(TJPEGErrorManager& manager) {
  std::memset(&manager.pub, 0, sizeof manager.pub);
  manager.pub.error_exit = ErrorExit;
  manager.pub.emit_message = EmitMessage;
  manager.pub.output_message = OutputMessage;
  manager.pub.format_message = FormatMessageText;
  manager.pub.reset_error_mgr = ResetErrorManager;
  manager.pending = nullptr;
  return &manager.pub;
}

void HoldPendingException(j_common_ptr cinfo) noexcept { ManagerOf(cinfo).pending = std::current_exception(); }

void LeaveCodec(j_common_ptr cinfo) noexcept { std::longjmp(ManagerOf(cinfo).jump, 1); }

}  // namespace picvert
