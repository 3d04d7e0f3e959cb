#pragma once
// The codec's error manager. The codec is C: nothing may unwind through its
// frames. Errors, and exceptions raised by our own callbacks, leave it by a
// jump back to the step that called it; the driver then destroys the codec
// structure and raises.
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <exception>
#include <type_traits>

#include <jpeglib.h>

namespace picvert {

struct TJPEGErrorManager {
  jpeg_error_mgr pub;  // first: the codec's err points here
  std::jmp_buf jump;
  // An exception of one of our callbacks, carried past the codec's frames.
  std::exception_ptr pending;
};
static_assert(std::is_standard_layout_v<TJPEGErrorManager>);

// Fills the manager (all zero but its five operations) and returns the part the
// codec structure's err points at.
jpeg_error_mgr* InitErrorManager(TJPEGErrorManager& manager);

// Call inside a callback's catch block: keeps the exception for the driver.
void HoldPendingException(j_common_ptr cinfo) noexcept;

// Jumps back to the running codec step. The frames it leaves must hold no
// object with a destructor.
[[noreturn]] void LeaveCodec(j_common_ptr cinfo) noexcept;

// Runs one codec step under the jump target. False when the codec left it
// through error_exit or a callback left it with an exception; the codec
// structure is then unusable and must be destroyed.
template <class Step>
bool RunCodecStep(TJPEGErrorManager& manager, Step& step) {
  if (setjmp(manager.jump) != 0) return false;
  step();
  return true;
}

}  // namespace picvert
