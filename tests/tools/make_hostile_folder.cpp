// Writes the folder of hostile BMP files, for runs of the headless program
// under a memory checker.
#include <cstdio>

#include "tests/support/hostile_folder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-hostile-folder FOLDER\n");
    return 2;
  }
  picvert::testing::WriteHostileFolder(argv[1]);
  return 0;
}
