#pragma once
// The folder chosen last, kept between sessions in the user's settings so the
// folder dialog can open there.
#include <string>

namespace picvert {

// The folder chosen last, when it is still a folder; empty otherwise.
std::string RememberedFolder();
// Keeps the folder, byte for byte; an empty text forgets it.
void RememberFolder(const std::string& folder);

}  // namespace picvert
