// One file through the whole conversion: a BMP file on disk to a JPEG file
// beside it. A failure must leave no new output and keep an existing one byte
// for byte; a success a complete JPEG file; neither any other file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "fuzz/fuzz_limits.h"
#include "jpeg/jpeg_image.h"
#include "platform/pixels/pixel_services.h"

using namespace picvert;

namespace {

std::filesystem::path folder;

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareProcess();
  InitializeJpegUnit();
  // One folder per process, so parallel jobs never share a file.
  std::string tmpl = (std::filesystem::temp_directory_path() / "picvert-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a scratch folder");
  folder = tmpl;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = (folder / "in.bmp").string();
  const std::string output = (folder / "in.JPG").string();
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write the input file");
  }
  // Half the inputs meet an output from before, which a failure must keep.
  const std::vector<char> old = {'o', 'l', 'd', char(size & 0xFF)};
  const bool existing = size % 2 == 1;
  if (existing) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(old.data(), static_cast<std::streamsize>(old.size()));
  }
  const size_t baseline = LiveObjectCount();
  const bool converted = ConvertBitmapFile(source, output);
  fuzz::CheckNoObjectsLeft(baseline);

  std::error_code ec;
  if (converted) {
    std::ifstream in(output, std::ios::binary);
    std::vector<char> head(2);
    if (!in.read(head.data(), 2) || static_cast<uint8_t>(head[0]) != 0xFF || static_cast<uint8_t>(head[1]) != 0xD8)
      Fail("a converted file is not JPEG data");
  } else if (existing) {
    std::ifstream in(output, std::ios::binary);
    const std::vector<char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kept != old) Fail("a failed conversion changed the existing output");
  } else if (std::filesystem::exists(output, ec)) {
    Fail("a failed conversion left an output file");
  }
  // Nothing but the source and the output: no temporary file stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename();
    if (name != "in.bmp" && name != "in.JPG") Fail("a conversion left a file behind");
  }
  std::filesystem::remove(output, ec);
  std::filesystem::remove(source, ec);
  return 0;
}
