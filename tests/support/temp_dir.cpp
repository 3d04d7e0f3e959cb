/*
 * Makes a uniquely named folder under the system temporary directory with mkdtemp and removes it,
 * with its contents, on destruction. Files are read and written whole through the two byte
 * helpers, which throw std::runtime_error on failure.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace picvert::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "picvert-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so path_ receives the real name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  WriteFileBytes(File(name), bytes);
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const { return ReadFileBytes(File(name)); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after writing, so a failed open and a short write both throw. An empty
  // vector writes an empty file.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace picvert::testing
