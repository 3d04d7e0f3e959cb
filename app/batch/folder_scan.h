#pragma once
// The scan of one folder for BMP files, shared by the window's searchpath and
// the headless program.
#include <functional>
#include <string>

namespace picvert {

// Adds the bare name of every file matching "*.bmp" (any letter case, hidden
// files included, folders and links to folders never) directly inside path,
// in natural order (img2 before img10). A missing or unreadable folder adds
// nothing.
void ScanForBitmapFiles(std::string path, const std::function<void(const std::string&)>& add);

}  // namespace picvert
