#pragma once
// The scan of one folder for BMP files, shared by the window's searchpath and
// the headless program.
#include <functional>
#include <string>
#include <vector>

namespace picvert {

// Adds the bare name of every file matching "*.bmp" (any letter case, hidden
// files included, folders and links to folders never) directly inside path,
// in natural order (img2 before img10). A missing or unreadable folder adds
// nothing.
void ScanForBitmapFiles(std::string path, const std::function<void(const std::string&)>& add);

// The same scan into names, with the folders directly inside path (symbolic
// links to folders never) into subfolders, both in natural order, from one
// reading of the folder: a walk of a tree of small folders reads each once.
// 0, or the error number when the folder can't be opened.
int ScanForBitmapFilesAndFolders(std::string path, std::vector<std::string>& names,
                                 std::vector<std::string>& subfolders);

}  // namespace picvert
