#pragma once
// Window input that the control classes don't carry: Return in an edit box,
// and files or folders dropped onto a window from a file manager.
#include <functional>
#include <string>
#include <vector>

#include "platform/windowing/controls.h"

namespace picvert {

class TForm;

// Runs the handler (as the message loop runs handlers) when Return is pressed in the edit box.
void OnReturnPressed(TEdit& edit, THandler handler);

// Lets the window and every control on it take drops of local files and
// folders; accepting() says whether a drop is welcome now. The paths are
// handed over byte for byte, in the order of the drop.
void AcceptDroppedPaths(TForm& form, std::function<bool()> accepting,
                        std::function<void(const std::vector<std::string>& paths)> dropped);

}  // namespace picvert
