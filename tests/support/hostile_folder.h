#pragma once
// A folder of hostile BMP files for the batch run: size fields at their edges,
// colour counts past the table, run-length data past every edge, files cut at
// every byte, tiny files that claim huge pictures, and Huffman 1D data that
// can't be decoded.
#include <string>

namespace picvert::testing {

// Writes the files into dir (made if missing). Every name ends in ".bmp".
void WriteHostileFolder(const std::string& dir);

// True for the files no reader may accept (their names start with "bad-"); the
// others may convert or fail, but must do one of them cleanly.
bool HostileFileMustFail(const std::string& name);

}  // namespace picvert::testing
